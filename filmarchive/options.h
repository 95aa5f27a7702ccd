// The command line: a table of options, each row the word, its value and the
// field it sets. Parsing gives the options or the message that says what is
// wrong with them; it never prints and never ends the run.
#pragma once

#include "access.h"
#include "colour.h"
#include "header.h"
#include "imagefile.h"
#include "institution.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// What shapes the files of the bag; every sidecar records it, and a picture
// made with other settings is made again.
struct Settings {
    ColourOptions colour;
    Format format = Format::Png;
    std::optional<Compression> compression;  // empty: the format's default
    Resolution limit = Resolution::SixtyFourBase;
    bool limitgiven = false;
    // Put before every file name of a picture (--prefix). Not recorded with
    // the settings: a picture under another name is another file.
    std::string prefix;
};

// The compression in force: the one given, else the format's default.
Compression compressionof(const Settings& settings);
// The settings as a sidecar records them.
nlohmann::json settingsrecord(const Settings& settings);
// The picture file of a picture: "IMG0001.png"; and its sidecar,
// "IMG0001.json". Both begin with the prefix.
std::string picturefile(const std::string& name, const Settings& settings);
std::string sidecarfile(const std::string& name, const Settings& settings);

// Why a --prefix cannot be used, empty when it can: 1 to 64 letters, digits,
// "-", "_" and ".", not starting with "-" or ".".
std::string prefixproblem(const std::string& prefix);

enum class Action { Archive, Verify, List, Help, Version };

struct Options {
    Action action = Action::Archive;
    Settings settings;
    bool force = false;
    bool quiet = false;
    int jobs = 0;  // pictures decoded at once; 0: one per processor
    std::string disc;
    std::string outdir;
    std::string verify;  // the bag --verify checks
    bool json = false;   // --list prints JSON
    bool keepsource = false;
    bool access = false;  // access copies (--access jpeg[:QUALITY])
    int accessquality = defaultquality;
    int accesssize = 0;  // their long edge; 0: the picture's size
    std::vector<BagInfoSource> baginfo;
};

// The access copies asked for, if any.
std::optional<AccessOptions> accessoptions(const Options& options);

// The options, or (options empty) the one-line reason the command line is
// refused.
struct CommandLine {
    std::optional<Options> options;
    std::string error;
};

// Reads the arguments after the program's name. Long options may be
// abbreviated while unambiguous and take their value as "--word value" or
// "--word=value"; short ones as "-j 4" or "-j4". Options end at the first
// other argument or at "--". --help and --version end the parsing at once.
CommandLine parseoptions(const std::vector<std::string>& arguments);

// The usage text, one line an option, made from the table.
std::string usagetext();

}  // namespace filmarchive
