// The option table and the parser that walks it. A new option is one row
// here and one field of Options.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

namespace filmarchive {

namespace {

// The upper bound for --jobs, checked by setjobs: "-j 300" is refused as a bad value, while "-j
// 256" is accepted.
constexpr int maxjobs = 256;

// The words of an option's value and what each stands for.
template <typename T> using Words = std::pair<const char*, T>;

// Each table is matched by choose with an exact, case-sensitive comparison, so "PNG" or "Png" is a
// bad value and the order of the rows does not matter.
const Words<Format> formats[] = {{"png", Format::Png}, {"tiff", Format::Tiff}};
const Words<Compression> compressions[] = {
    {"none", Compression::None}, {"fast", Compression::Fast}, {"small", Compression::Small}};
// The depth words are compared as strings, not parsed, so "08" or "16 " does not match either row.
const Words<int> depths[] = {{"16", 16}, {"8", 8}};
const Words<Encoding> encodings[] = {{"srgb", Encoding::Srgb}, {"linear", Encoding::Linear}};
const Words<Highlights> curves[] = {
    {"clip", Highlights::Clip}, {"compress", Highlights::Compress}, {"scale", Highlights::Scale}};

// A linear scan that writes the meaning of the first word equal to the value. When no word
// matches, the field is left as it was and false comes back, which parseoptions turns into "bad
// value for …".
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

bool setjobs(Options& options, const std::string& value)
{
    int jobs = 0;
    const char* end = value.data() + value.size();
    // from_chars accepts neither a leading '+' nor spaces. An empty value or one too large for int
    // sets an error, and trailing text such as "4x" leaves stop short of end.
    const auto [stop, error] = std::from_chars(value.data(), end, jobs);
    if (error != std::errc() || stop != end || jobs < 1 || jobs > maxjobs)
        return false;
    options.jobs = jobs;
    return true;
}

// prefixproblem's message spells this limit out as "1 to 64 characters", so the two must change
// together.
constexpr std::size_t longestprefix = 64;

// A whole decimal number from `smallest` to `largest`.
bool wholenumber(const std::string& value, int smallest, int largest, int& field)
{
    int number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // The range is inclusive at both ends, and an out-of-range number leaves the field unchanged.
    if (value.empty() || error != std::errc() || stop != end || number < smallest ||
        number > largest)
        return false;
    field = number;
    return true;
}

// "jpeg" or "jpeg:QUALITY".
bool setaccess(Options& options, const std::string& value)
{
    const std::size_t colon = value.find(':');
    // With no colon, substr(0, npos) is the whole value, so "jpeg" passes. "jpg" and "jpeg2:90"
    // are both refused here.
    if (value.substr(0, colon) != "jpeg")
        return false;
    options.access = true;
    // A bare "jpeg" keeps the default quality. "jpeg:" hands wholenumber an empty string and
    // fails, and "jpeg:95" sets the quality only if 95 lies within
    // smallestquality..largestquality.
    return colon == std::string::npos || wholenumber(value.substr(colon + 1), smallestquality,
                                                     largestquality, options.accessquality);
}

bool setflag(bool& flag)
{
    flag = true;
    return true;
}

// One row drives both the parser and usagetext. For rows with a null value, apply receives an
// empty string and ignores it.
struct OptionRow {
    const char* word;   // the long form, after "--"
    char letter;        // the short form, after "-"; 0 for none
    const char* value;  // what the value looks like; null when it takes none
    const char* help;   // the usage line's explanation
    bool (*apply)(Options& options, const std::string& value);  // false: a bad value
};

const OptionRow optiontable[] = {
    {"format", 0, "png|tiff", "picture files (default png)",
     [](Options& o, const std::string& v) { return choose(v, formats, o.settings.format); }},
    {"depth", 0, "16|8", "bits per sample (default 16)",
     [](Options& o, const std::string& v) { return choose(v, depths, o.settings.colour.depth); }},
    {"compression", 0, "none|fast|small", "Deflate effort (default none)",
     [](Options& o, const std::string& v) {
         // The setting is an optional, which choose cannot write into, so the word goes into a
         // local first. A bad word therefore leaves the setting empty, meaning the format's
         // default.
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
         // Marked before parsing, so that settingsrecord writes a resolution_limit. A failed parse
         // ends the whole command line, so the flag then has no effect.
         o.settings.limitgiven = true;
         return parseresolution(v, o.settings.limit);
     }},
    {"force", 0, nullptr, "replace files that differ",
     [](Options& o, const std::string&) {
         o.force = true;
         return true;
     }},
    {"jobs", 'j', "N", "pictures decoded at once (default: cores)", setjobs},
    {"quiet", 'q', nullptr, "no progress line and no summary",
     [](Options& o, const std::string&) {
         o.quiet = true;
         return true;
     }},
    {"access", 0, "jpeg[:QUALITY]", "an sRGB JPEG of each picture in data/access/ (quality 90)",
     setaccess},
    {"access-size", 0, "N", "the access copies' long edge in pixels (default: the picture's)",
     [](Options& o, const std::string& v) {
         // 0 cannot be given, so 0 keeps meaning "the picture's size". The --access check in
         // parseoptions also relies on accesssize > 0 meaning the option was given.
         return wholenumber(v, 1, largestjpegedge, o.accesssize);
     }},
    {"keep-source", 0, nullptr, "copy the disc's files into data/source/",
     [](Options& o, const std::string&) { return setflag(o.keepsource); }},
    {"bag-info", 0, "LABEL=VALUE", "add a field to bag-info.txt (repeatable)",
     [](Options& o, const std::string& v) {
         // Each use appends, so repeated --bag-info and --bag-info-file arguments are kept in
         // command-line order. The second member is false here and true for the file form below.
         o.baginfo.push_back({v, false});
         return true;
     }},
    {"bag-info-file", 0, "FILE", "add the \"Label: value\" fields of FILE to bag-info.txt",
     [](Options& o, const std::string& v) {
         o.baginfo.push_back({v, true});
         return true;
     }},
    {"prefix", 0, "TEXT", "put TEXT before every picture's file names",
     [](Options& o, const std::string& v) {
         o.settings.prefix = v;
         return prefixproblem(v).empty();
     }},
    {"list", 0, nullptr, "print the pictures of DISC and write nothing",
     [](Options& o, const std::string&) {
         // The action is simply overwritten, so in "--list --verify OUT" the later option wins.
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
         // parseoptions returns as soon as this is applied, so options after --help are never
         // checked.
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
    const OptionRow* found = nullptr;
    for (const OptionRow& row : optiontable) {
        // Each row tests for an exact match before the prefix test. "--bag-info" therefore returns
        // its own row instead of also counting "bag-info-file" as a candidate.
        if (word == row.word)
            return &row;
        if (std::string_view(row.word).starts_with(word)) {
            // A second row sharing the prefix makes the word ambiguous: "--for" begins both
            // "format" and "force". An empty word, as in "--=x", begins every row.
            if (found)
                return nullptr;  // ambiguous
            found = &row;
        }
    }
    return found;
}

const OptionRow* findletter(char letter)
{
    for (const OptionRow& row : optiontable)
        if (row.letter != 0 && row.letter == letter)
            return &row;
    return nullptr;
}

std::string optionname(const OptionRow& row, bool asletter)
{
    // Error messages name the full word even when it was abbreviated: "--form=x" is reported as
    // "--format".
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
        // Without '=', equals is npos and the count wraps to a huge value, which substr clamps.
        // "--format" thus looks up "format", and "--format=png" looks up substr(2, 6).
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
            // The value may be empty ("--prefix="), and it still counts as given, so the next
            // argument is not taken in its place.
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
        // In a letter cluster, a letter that takes a value swallows the rest of the argument.
        // "-jq" gives -j the value "q", while "-qj" leaves -j to take the next argument.
        if (row->value) {
            if (i + 1 < argument.size())
                named.value = argument.substr(i + 1);
            break;
        }
    }
    return true;
}

}  // namespace

Compression compressionof(const Settings& settings)
{
    return settings.compression.value_or(defaultcompression(settings.format));
}

nlohmann::json settingsrecord(const Settings& settings)
{
    // The resolution limit is recorded as null unless --resolution was given. An explicit
    // "--resolution 64base" therefore records differently from the default, even though the limit
    // has the same value.
    return {{"format", settings.format == Format::Png ? "png" : "tiff"},
            {"compression", compressionname(compressionof(settings))},
            {"depth", settings.colour.depth},
            {"encoding", encodingname(settings.colour.encoding)},
            {"highlights", highlightsname(settings.colour.highlights)},
            {"resolution_limit",
             settings.limitgiven ? nlohmann::json(resolutionname(settings.limit)) : nullptr}};
}

std::string picturefile(const std::string& name, const Settings& settings)
{
    // With prefix "roll1_" and name "IMG0001", the result is "roll1_IMG0001." followed by the
    // format's extension. The sidecar below is "roll1_IMG0001.json".
    return settings.prefix + name + "." + formatextension(settings.format);
}

std::string sidecarfile(const std::string& name, const Settings& settings)
{
    return settings.prefix + name + ".json";
}

std::string prefixproblem(const std::string& prefix)
{
    if (prefix.empty() || prefix.size() > longestprefix)
        return "1 to 64 characters";
    if (prefix.front() == '-' || prefix.front() == '.')
        return "not starting with - or .";
    for (const char c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            return "only letters, digits, -, _ and .";
    return {};
}

std::optional<AccessOptions> accessoptions(const Options& options)
{
    if (!options.access)
        return std::nullopt;
    // An accesssize of 0 passes through unchanged and means the picture's own size.
    return AccessOptions{options.accessquality, options.accesssize};
}

CommandLine parseoptions(const std::vector<std::string>& arguments)
{
    CommandLine result;
    Options options;
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        // "--" is consumed and ends the options, so any later arguments starting with "-" become
        // operands. A lone "-" or any argument not starting with '-' ends the options without
        // being consumed.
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
            // Only the last row of a letter cluster can take a value, and a long option has a
            // value only when its row accepts one. Otherwise the next argument is taken whole,
            // even "-q", which setjobs then refuses for "-j -q".
            if (row->value && named.value) {
                value = *named.value;
            } else if (row->value) {
                if (next == arguments.size()) {
                    result.error = "missing value for " + optionname(*row, asletter);
                    return result;
                }
                value = arguments[next++];
            }
            if (!row->apply(options, value)) {
                result.error = "bad value for " + optionname(*row, asletter) + ": " + value;
                return result;
            }
            // Help and version skip the operand checks, so "--help" alone succeeds without a disc.
            if (options.action == Action::Help || options.action == Action::Version) {
                result.options = options;
                return result;
            }
        }
    }

    const std::vector<std::string> operands(arguments.begin() + static_cast<std::ptrdiff_t>(next),
                                            arguments.end());
    // These cross-checks run after every option has been read, so "--json --list" and "--list
    // --json" are equally accepted.
    if (options.json && options.action != Action::List) {
        result.error = "--json goes with --list";
        return result;
    }
    if (options.accesssize > 0 && !options.access) {
        result.error = "--access-size goes with --access";
        return result;
    }
    // --verify carries its directory as its own value, so any operand is refused. --list needs
    // exactly the disc, and an archive run needs exactly a disc and an output directory.
    if (options.action == Action::Verify) {
        if (!operands.empty()) {
            result.error = "--verify takes only the bag's directory";
            return result;
        }
    } else if (options.action == Action::List) {
        if (operands.size() != 1) {
            result.error = "--list takes only the disc";
            return result;
        }
        options.disc = operands[0];
    } else if (operands.size() != 2) {
        result.error = "a disc and an output directory are needed";
        return result;
    } else {
        options.disc = operands[0];
        options.outdir = operands[1];
    }
    // Options is filled only here, so a result carries either options with an empty error or an
    // error with no options.
    result.options = options;
    return result;
}

std::string usagetext()
{
    std::string text = "usage: filmarchive [options] DISC OUTDIR\n"
                       "       filmarchive --verify OUTDIR\n"
                       "       filmarchive --list [--json] DISC\n"
                       "options:\n";
    constexpr std::size_t helpcolumn = 29;
    for (const OptionRow& row : optiontable) {
        std::string synopsis = "  ";
        if (row.letter != 0)
            synopsis +=
                optionname(row, true) + (row.value ? std::string(" ") + row.value : "") + ", ";
        synopsis += optionname(row, false) + (row.value ? std::string(" ") + row.value : "");
        // Pads to column 31, or adds three spaces after a longer synopsis. "  --format png|tiff"
        // (19 characters) is padded to 31, while "  --highlights clip|compress|scale" (34) grows
        // to 37.
        synopsis.resize(std::max(synopsis.size() + 3, helpcolumn + 2), ' ');
        text += synopsis + row.help + "\n";
    }
    return text;
}

}  // namespace filmarchive
