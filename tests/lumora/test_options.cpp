// Option parsing: long options with one or two hyphens, values after a blank
// or '=', unambiguous prefixes, "--", and the refusal of unknown, ambiguous
// or incomplete options.
#include "lumoratest.h"

#include <string>
#include <vector>

namespace {

using Options = LibraryTest;

// Receives what the option table writes: the two flag ints, the text pointers that point into the
// parsed words, and the count of -tupletype appearances, which the tests expect optParseOptions3
// to raise once per appearance and optParseOptions2 to leave at 0.
struct Parsed {
    std::vector<std::string> arguments;  // what is left, program name first
    int assume = 0;
    int alpha = 0;
    const char* tupletype = nullptr;
    const char* tuple = nullptr;
    unsigned int tupletypespecified = 0;
    std::string tupletypetext;  // the text options, "(none)" when not given
    std::string tupletext;
};

// Maps an absent value to "(none)" so that an option never given can be told apart from one given
// an empty value, as "-tupletype=" yields "".
std::string text(const char* value) { return value ? value : "(none)"; }

// Parses `words` (after a program name) against a table of two flags and two
// text options, the way the tools build their tables.
Parsed parse(std::vector<std::string> words, bool countspecified = true, bool shortallowed = false)
{
    // words is taken by value, so the pointers in argv point into this copy and stay valid until
    // parse returns.
    Parsed parsed;
    words.insert(words.begin(), "prog");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // argv ends with a null pointer like a real one, and argc leaves it out, so argv[argc] starts
    // out null.
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    // Each entry gives the short letter (0 for none), the long name, the kind, where the value
    // goes, where the count of appearances goes, and flags; the OPT_END entry ends the table.
    optEntry table[] = {
        {'a', "assume", OPT_FLAG, &parsed.assume, nullptr, 0},
        {'l', "alpha", OPT_FLAG, &parsed.alpha, nullptr, 0},
        {'t', "tupletype", OPT_STRING, &parsed.tupletype, &parsed.tupletypespecified, 0},
        {0, "tuple", OPT_STRING, &parsed.tuple, nullptr, 0},
        {0, nullptr, OPT_END, nullptr, nullptr, 0},
    };
    // The first field of both structs switches short options on; only optParseOptions3 also takes
    // the size of its struct.
    if (countspecified)
        optParseOptions3(&argc, argv.data(), optStruct3{shortallowed, 0, table}, sizeof(optStruct3),
                         0);
    else
        optParseOptions2(&argc, argv.data(), optStruct2{shortallowed, 0, table}, 0);
    // Parsing removes the options and lowers argc, and the shortened list must still end with a
    // null pointer.
    EXPECT_EQ(argv[argc], nullptr);
    for (int i = 0; i < argc; ++i)
        parsed.arguments.emplace_back(argv[i]);
    // The values point into the words, which end here.
    parsed.tupletypetext = text(parsed.tupletype);
    parsed.tupletext = text(parsed.tuple);
    return parsed;
}

TEST_F(Options, OptionsAreRecognisedAndRemoved)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> left;
        int assume;
        std::string tupletype;
        std::string tuple;
        unsigned int specified;
    };
    // "-as" is a prefix of assume only, while "-tuplet" takes the next word as its value even
    // though it starts with a hyphen, and "--tupletype=A=B" splits at the first '=', so the value
    // is "A=B".
    const Case cases[] = {
        {{}, {"prog"}, 0, "(none)", "(none)", 0},
        {{"file"}, {"prog", "file"}, 0, "(none)", "(none)", 0},
        {{"-assume", "file"}, {"prog", "file"}, 1, "(none)", "(none)", 0},
        {{"a", "--assume", "b"}, {"prog", "a", "b"}, 1, "(none)", "(none)", 0},
        {{"-as"}, {"prog"}, 1, "(none)", "(none)", 0},
        {{"-tupletype", "RGB_ALPHA", "x"}, {"prog", "x"}, 0, "RGB_ALPHA", "(none)", 1},
        {{"--tupletype=A=B"}, {"prog"}, 0, "A=B", "(none)", 1},
        {{"-tuplet", "-x"}, {"prog"}, 0, "-x", "(none)", 1},
        {{"-tupletype=", "f"}, {"prog", "f"}, 0, "", "(none)", 1},
        // An exact name wins over the longer names it begins.
        {{"-tuple", "T"}, {"prog"}, 0, "(none)", "T", 0},
        {{"-tupletype", "A", "-tupletype", "B"}, {"prog"}, 0, "B", "(none)", 2},
        // A lone hyphen is an argument; "--" ends the options and goes.
        {{"-", "-assume"}, {"prog", "-"}, 1, "(none)", "(none)", 0},
        {{"x", "--", "-assume", "--"}, {"prog", "x", "-assume", "--"}, 0, "(none)", "(none)", 0},
    };
    for (const Case& test : cases) {
        std::string shown;
        for (const std::string& word : test.words)
            shown += word + " ";
        SCOPED_TRACE(shown);
        // Each case parses with optParseOptions3 and short options off.
        const Parsed parsed = parse(test.words);
        EXPECT_EQ(parsed.arguments, test.left);
        EXPECT_EQ(parsed.assume, test.assume);
        EXPECT_EQ(parsed.tupletypetext, test.tupletype);
        EXPECT_EQ(parsed.tupletext, test.tuple);
        EXPECT_EQ(parsed.tupletypespecified, test.specified);
    }
}

TEST_F(Options, TheOlderCallLeavesTheCounterAlone)
{
    // Passing false selects optParseOptions2, which still stores the value but, as tested, leaves
    // the counter at 0.
    const Parsed parsed = parse({"-tupletype", "A"}, false);
    EXPECT_EQ(parsed.tupletypetext, "A");
    EXPECT_EQ(parsed.tupletypespecified, 0u);
}

TEST_F(Options, ShortOptionsWhenAllowed)
{
    // With short options on, "-al" is read as the letters a and l and sets both flags, "-tRGB"
    // takes RGB attached, and the later "-t X" replaces it, so the value is X and the counter
    // reaches 2.
    Parsed parsed = parse({"-al", "-tRGB", "file", "-t", "X", "--assume"}, true, true);
    EXPECT_EQ(parsed.arguments, (std::vector<std::string>{"prog", "file"}));
    EXPECT_EQ(parsed.assume, 1);
    EXPECT_EQ(parsed.alpha, 1);
    EXPECT_EQ(parsed.tupletypetext, "X");
    EXPECT_EQ(parsed.tupletypespecified, 2u);
}

TEST_F(Options, BadOptionsEndTheRunNamingThem)
{
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Short options are off here, so "-a" is a prefix of both assume and alpha and is refused; the
    // messages name only the part before '=' and start with lumoratest, not the "prog" placed in
    // argv[0].
    const Case cases[] = {
        {{"-bogus"}, "lumoratest: unrecognized option '-bogus'\n"},
        {{"--bogus=3"}, "lumoratest: unrecognized option '--bogus'\n"},
        {{"-assumex"}, "lumoratest: unrecognized option '-assumex'\n"},
        {{"-=x"}, "lumoratest: unrecognized option '-'\n"},
        {{"-a"}, "lumoratest: option '-a' is ambiguous: it could be -assume or -alpha\n"},
        {{"--tup", "x"},
         "lumoratest: option '--tup' is ambiguous: it could be -tupletype or -tuple\n"},
        {{"file", "-tupletype"}, "lumoratest: option '-tupletype' needs a value\n"},
        {{"-assume=1"}, "lumoratest: option '-assume' takes no value\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.words[0]);
        // runending runs the parse and reports the status it ended with and what it wrote as its
        // message.
        const Ending ending = runending([&] { parse(test.words); });
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.message, test.message);
    }
}

}  // namespace
