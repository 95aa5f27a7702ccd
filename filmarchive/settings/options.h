// The command line: a table of options, each row the word, its value and the
// field it sets. Parsing gives the options or the message that says what is
// wrong with them; it never prints and never ends the run.
#pragma once

#include "archivesettings.h"
#include "institution.h"

#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

enum class Action { Archive, Verify, List, Help, Version };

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
    bool json = false;   // --list prints JSON
    // The disc's files copied into data/source/. Not a setting: the copies
    // are the disc's bytes whatever the settings, so a later run with it adds
    // them to a bag and one without it keeps those there.
    bool keepsource = false;
    std::vector<BagInfoSource> baginfo;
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
