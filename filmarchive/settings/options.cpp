// The option table and the parser that walks it. A new option is one row
// here and one field of Options.
#include "options.h"

#include "text.h"
#include "xmp.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace filmarchive {

namespace {

// The upper bound for --jobs.
constexpr int maxjobs = 256;
// The largest --decoder-timeout accepted, in seconds per megapixel.
constexpr double maxdecodertimeout = 1e6;

// The words of an option's value and what each stands for.
template <typename T> using Words = std::pair<const char*, T>;

const Words<Format> formats[] = {{"png", Format::Png}, {"tiff", Format::Tiff}};
const Words<Compression> compressions[] = {
    {"none", Compression::None}, {"fast", Compression::Fast}, {"small", Compression::Small}};
// Depths are matched as words, so "016" is refused even though it is the number 16.
const Words<int> depths[] = {{"16", 16}, {"8", 8}};
const Words<Encoding> encodings[] = {{"srgb", Encoding::Srgb}, {"linear", Encoding::Linear}};
const Words<Highlights> curves[] = {
    {"clip", Highlights::Clip}, {"compress", Highlights::Compress}, {"scale", Highlights::Scale}};

// The comparison is exact and case-sensitive. On no match the field keeps its earlier value and
// the caller reports a bad value.
template <typename T, std::size_t N>
bool choose(const std::string& value, const Words<T> (&words)[N], T& field)
{
    for (const auto& [word, meaning] : words)
        if (value == word) {
            field = meaning;
            return true;
        }
    return false;
}

// A whole decimal number from `smallest` to `largest`.
bool wholenumber(const std::string& value, int smallest, int largest, int& field)
{
    int number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes an optional minus but no plus sign or spaces. A value too large for int
    // gives an error, and stop != end refuses trailing text, so "4x" and "+4" both fail.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end || number < smallest ||
        number > largest)
        return false;
    field = number;
    return true;
}

bool setdecodertimeout(Options& options, const std::string& value)
{
    double seconds = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, seconds);
    // The range test is written negated so that a NaN, which from_chars reads from "nan", fails
    // too, since any comparison with NaN is false. "inf" fails the upper bound.
    if (error != std::errc() || stop != end || !(seconds >= 0 && seconds <= maxdecodertimeout))
        return false;
    options.decodertimeout = seconds;
    return true;
}

// "jpeg" or "jpeg:QUALITY".
bool setaccess(Settings& settings, const std::string& value)
{
    // With no colon, substr(0, npos) is the whole value. "jpeg:" reaches wholenumber with an empty
    // string and fails. "jpeg:95" sets quality 95 when it lies within the quality bounds.
    const std::size_t colon = value.find(':');
    if (value.substr(0, colon) != "jpeg")
        return false;
    settings.access = true;
    return colon == std::string::npos || wholenumber(value.substr(colon + 1), smallestquality,
                                                     largestquality, settings.accessquality);
}

// The flag lambdas return this directly, since a flag has no value to refuse.
bool setflag(bool& flag)
{
    flag = true;
    return true;
}

// The table's order is the usage text's order. It is also the order in which findword and
// findletter try rows.
struct OptionRow {
    const char* word;   // the long form, after "--"
    char letter;        // the short form, after "-"; 0 for none
    const char* value;  // what the value looks like; null when it takes none
    const char* help;   // the usage line's explanation
    bool (*apply)(Options& options, const std::string& value);  // false: a bad value
    const char* expected = nullptr;  // said after a bad value, when the help is not enough
};

// Text the pictures carry: not empty, and whole UTF-8 (a command line in
// another encoding would be embedded as something else).
bool settext(std::string& field, const std::string& value)
{
    // The field is set before the check, but a false return stops parsing anyway.
    field = value;
    return !value.empty() && isutf8(value);
}

// Each apply receives the whole Options and the value; rows whose value is null receive an empty
// string.
const OptionRow optiontable[] = {
    {"format", 0, "png|tiff", "picture files (default png)",
     [](Options& o, const std::string& v) { return choose(v, formats, o.settings.format); }},
    {"depth", 0, "16|8", "bits per sample (default 16)",
     [](Options& o, const std::string& v) { return choose(v, depths, o.settings.colour.depth); }},
    {"compression", 0, "none|fast|small", "Deflate effort (default none)",
     [](Options& o, const std::string& v) {
         // Parsing into a local keeps settings.compression empty after a bad word, so
         // compressionof can still fall back to the format's default.
         Compression compression{};
         if (!choose(v, compressions, compression))
             return false;
         o.settings.compression = compression;
         return true;
     }},
    {"encoding", 0, "srgb|linear", "output transfer (default srgb)",
     [](Options& o, const std::string& v) {
         return choose(v, encodings, o.settings.colour.encoding);
     }},
    {"highlights", 0, "clip|compress|scale", "above reference white (default compress)",
     [](Options& o, const std::string& v) {
         return choose(v, curves, o.settings.colour.highlights);
     }},
    {"resolution", 0, "base|4base|16base|64base", "highest resolution written",
     [](Options& o, const std::string& v) {
         // limitgiven is set before the value is checked; a bad value ends the parse anyway.
         o.settings.limitgiven = true;
         return parseresolution(v, o.settings.limit);
     }},
    {"force", 0, nullptr, "replace files that differ; remake a bag of other settings",
     [](Options& o, const std::string&) { return setflag(o.force); }},
    {"jobs", 'j', "N", "pictures decoded at once (default: cores)",
     [](Options& o, const std::string& v) { return wholenumber(v, 1, maxjobs, o.jobs); }},
    {"decoder", 0, "PROGRAM", "the filmscan to run (default: beside this one, else on PATH)",
     [](Options& o, const std::string& v) {
         o.decoder = v;
         return !v.empty();
     }},
    {"decoder-timeout", 0, "SECONDS", "a decode's time limit per megapixel (default 10; 0: none)",
     setdecodertimeout},
    {"quiet", 'q', nullptr, "no progress line and no summary",
     [](Options& o, const std::string&) { return setflag(o.quiet); }},
    {"access", 0, "jpeg[:QUALITY]", "an sRGB JPEG of each picture in data/access/ (quality 90)",
     [](Options& o, const std::string& v) { return setaccess(o.settings, v); }},
    {"access-size", 0, "N", "the access copies' long edge in pixels (default: the picture's)",
     [](Options& o, const std::string& v) {
         return wholenumber(v, 1, largestjpegedge, o.settings.accesssize);
     }},
    {"manifest", 0, "ALG[,ALG...]",
     "manifests in sha256, sha512, sha1, md5 (default sha256, always written)",
     [](Options& o, const std::string& v) { return parsemanifests(v, o.settings.manifests); }},
    {"keep-source", 0, nullptr, "copy the disc's files into data/source/",
     [](Options& o, const std::string&) { return setflag(o.keepsource); }},
    {"bag-info", 0, "LABEL=VALUE", "add a field to bag-info.txt (repeatable)",
     [](Options& o, const std::string& v) {
         // The text is kept as given; the bool marks whether it names a file.
         o.baginfo.push_back({v, false});
         return true;
     }},
    {"bag-info-file", 0, "FILE", "add the \"Label: value\" fields of FILE to bag-info.txt",
     [](Options& o, const std::string& v) {
         o.baginfo.push_back({v, true});
         return true;
     }},
    {"creator", 0, "TEXT", "who took the pictures, embedded in each (repeatable)",
     [](Options& o, const std::string& v) {
         // Each --creator adds one entry, in the order given, and settext fills that new entry.
         o.settings.creators.emplace_back();
         return settext(o.settings.creators.back(), v);
     }},
    {"rights", 0, "TEXT", "who holds the rights, embedded in each picture",
     [](Options& o, const std::string& v) { return settext(o.settings.rights, v); }},
    {"date-taken", 0, "DATE", "when the pictures were taken (ISO 8601: 1987, 1987-06, ...)",
     [](Options& o, const std::string& v) {
         o.settings.datetaken = v;
         // The parsed date is discarded; only its validity matters here, and the text is stored as
         // given.
         return parsedatetaken(v).has_value();
     },
     "give a year, a month or a day (1987, 1987-06, 1987-06-14), or a time on a day with an "
     "optional offset (1987-06-14T15:20, 1987-06-14T15:20:05+02:00)"},
    {"prefix", 0, "TEXT", "put TEXT before every picture's file names",
     [](Options& o, const std::string& v) {
         o.settings.prefix = v;
         return prefixproblem(v).empty();
     }},
    {"list", 0, nullptr, "print the pictures of DISC and write nothing",
     [](Options& o, const std::string&) {
         // --list, --verify, --help and --version all set action. Among --list and --verify the
         // last given wins, while --help and --version end the parse at once.
         o.action = Action::List;
         return true;
     }},
    {"json", 0, nullptr, "with --list: print JSON",
     [](Options& o, const std::string&) { return setflag(o.json); }},
    {"verify", 0, "OUTDIR", "re-check a finished bag",
     [](Options& o, const std::string& v) {
         o.action = Action::Verify;
         o.verify = v;
         return true;
     }},
    {"help", 0, nullptr, "this text",
     [](Options& o, const std::string&) {
         o.action = Action::Help;
         return true;
     }},
    {"version", 0, nullptr, "the program's version",
     [](Options& o, const std::string&) {
         o.action = Action::Version;
         return true;
     }},
};

// The row of a long option: its word, or a beginning of exactly one word.
const OptionRow* findword(const std::string& word)
{
    // An exact word returns at once. A second row that the word merely begins causes a null
    // return, so "--j" (jobs, json) and "--v" (verify, version) are unknown. "--=x" gives an empty
    // word that begins every row, so it is ambiguous.
    const OptionRow* found = nullptr;
    for (const OptionRow& row : optiontable) {
        if (word == row.word)
            return &row;
        if (std::string_view(row.word).starts_with(word)) {
            if (found)
                return nullptr;  // ambiguous
            found = &row;
        }
    }
    return found;
}

const OptionRow* findletter(char letter)
{
    // The letter != 0 test keeps rows that have no short form from matching.
    for (const OptionRow& row : optiontable)
        if (row.letter != 0 && row.letter == letter)
            return &row;
    return nullptr;
}

std::string optionname(const OptionRow& row, bool asletter)
{
    // Errors name the option in the form the user typed, "-j" or "--jobs".
    return asletter ? std::string("-") + row.letter : std::string("--") + row.word;
}

// The rows an option argument names, each with whether it was named by its
// letter, and the value written into the argument ("--format=png", "-j4").
struct Named {
    std::vector<std::pair<const OptionRow*, bool>> rows;
    std::optional<std::string> value;
};

bool nameoptions(const std::string& argument, Named& named, std::string& error)
{
    if (argument.starts_with("--")) {
        const std::size_t equals = argument.find('=');
        // When there is no "=", equals - 2 wraps around to a huge count. substr clamps it to the
        // rest of the argument, so "--format" yields "format".
        const OptionRow* row = findword(argument.substr(2, equals - 2));
        if (!row) {
            error = "unknown option: " + argument;
            return false;
        }
        if (equals != std::string::npos) {
            if (!row->value) {
                error = optionname(*row, false) + " takes no value";
                return false;
            }
            // "--format=" stores an empty value, which is passed to apply rather than taken from
            // the next argument.
            named.value = argument.substr(equals + 1);
        }
        named.rows.push_back({row, false});
        return true;
    }
    // Letters may share an argument ("-qj4"); one taking a value ends it.
    for (std::size_t i = 1; i < argument.size(); ++i) {
        const OptionRow* row = findletter(argument[i]);
        if (!row) {
            error = "unknown option: -" + argument.substr(i, 1);
            return false;
        }
        named.rows.push_back({row, true});
        if (row->value) {
            if (i + 1 < argument.size())
                named.value = argument.substr(i + 1);
            break;
        }
    }
    return true;
}

}  // namespace

CommandLine parseoptions(const std::vector<std::string>& arguments)
{
    CommandLine result;
    Options options;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        // "--" is consumed before the break, so it is not taken as an operand. A lone "-" or any
        // word not starting with "-" stops the loop without being consumed. Options placed after
        // the first operand are therefore operands, and "DISC -q OUTDIR" fails on the operand
        // count.
        if (argument == "--")
            ++next;
        if (argument == "--" || argument.size() < 2 || argument[0] != '-')
            break;
        ++next;
        Named named;
        if (!nameoptions(argument, named, result.error))
            return result;
        for (const auto& [row, asletter] : named.rows) {
            std::string value;
            // A value written into the argument goes only to a row that takes one. In a letter
            // group, only the last row can take a value.
            if (row->value && named.value) {
                value = *named.value;
            } else if (row->value) {
                if (next == arguments.size()) {
                    result.error = "missing value for " + optionname(*row, asletter);
                    return result;
                }
                // The next argument is taken even when it begins with "-", so "--decoder -x" runs
                // a program named "-x".
                value = arguments[next++];
            }
            if (!row->apply(options, value)) {
                result.error = "bad value for " + optionname(*row, asletter) + ": " + value;
                if (row->expected)
                    result.error += std::string(" (") + row->expected + ")";
                return result;
            }
            // Returning here skips the operand checks, so "--help anything" still shows help.
            if (options.action == Action::Help || options.action == Action::Version) {
                result.options = options;
                return result;
            }
        }
    }

    const std::vector<std::string> operands(arguments.begin() + static_cast<std::ptrdiff_t>(next),
                                            arguments.end());
    // These checks wait until every option is read, so the order of, for example, --json and
    // --list does not matter.
    if (options.json && options.action != Action::List) {
        result.error = "--json goes with --list";
        return result;
    }
    // wholenumber accepts only 1 and above, so accesssize > 0 means --access-size was given.
    if (options.settings.accesssize > 0 && !options.settings.access) {
        result.error = "--access-size goes with --access";
        return result;
    }
    if (options.action == Action::Verify) {
        if (!operands.empty()) {
            result.error = "--verify takes only the bag's directory";
            return result;
        }
        // An empty verify directory can only come from "--verify=" or an empty argument.
        if (options.verify.empty()) {
            result.error = "the output directory is an empty name";
            return result;
        }
    } else if (options.action == Action::List) {
        if (operands.size() != 1) {
            result.error = "--list takes only the disc";
            return result;
        }
        if (operands[0].empty()) {
            result.error = "the disc is an empty name";
            return result;
        }
        options.disc = operands[0];
    } else if (operands.size() != 2) {
        result.error = "a disc and an output directory are needed";
        return result;
    } else if (operands[0].empty() || operands[1].empty()) {
        result.error = operands[0].empty() ? "the disc is an empty name"
                                           : "the output directory is an empty name";
        return result;
    } else {
        options.disc = operands[0];
        options.outdir = operands[1];
    }
    result.options = options;
    return result;
}

std::string usagetext()
{
    std::string text = "usage: filmarchive [options] DISC OUTDIR\n"
                       "       filmarchive --verify OUTDIR\n"
                       "       filmarchive --list [--json] DISC\n"
                       "options:\n";
    // Each synopsis is padded to 31 characters so that help texts line up, and a longer one gets
    // three spaces. "  --format png|tiff" (19 characters) is padded to 31; "  --highlights
    // clip|compress|scale" (34) is padded to 37.
    constexpr std::size_t helpcolumn = 29;
    for (const OptionRow& row : optiontable) {
        std::string synopsis = "  ";
        if (row.letter != 0)
            synopsis +=
                optionname(row, true) + (row.value ? std::string(" ") + row.value : "") + ", ";
        synopsis += optionname(row, false) + (row.value ? std::string(" ") + row.value : "");
        synopsis.resize(std::max(synopsis.size() + 3, helpcolumn + 2), ' ');
        text += synopsis + row.help + "\n";
    }
    return text;
}

}  // namespace filmarchive
