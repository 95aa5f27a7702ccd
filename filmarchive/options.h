// The command line: a table of options, each row the word, its value and the
// field it sets. Parsing gives the options or the message that says what is
// wrong with them; it never prints and never ends the run.
#pragma once

#include "colour.h"
#include "header.h"
#include "imagefile.h"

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
};

// The compression in force: the one given, else the format's default.
Compression compressionof(const Settings& settings);
// The settings as a sidecar records them.
nlohmann::json settingsrecord(const Settings& settings);
// The picture file of a picture: "IMG0001.png".
std::string picturefile(const std::string& name, const Settings& settings);

enum class Action { Archive, Verify, Help, Version };

struct Options {
    Action action = Action::Archive;
    Settings settings;
    bool force = false;
    bool quiet = false;
    int jobs = 0;                // pictures decoded at once; 0: one per processor
    std::string decoder;         // the filmscan to run; empty: beside this program, else on PATH
    double decodertimeout = 10;  // seconds a decode may take per megapixel asked for; 0: no limit
    std::string disc;
    std::string outdir;
    std::string verify;  // the bag --verify checks
};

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
