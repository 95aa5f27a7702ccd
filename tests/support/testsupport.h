// Helpers shared by the tests: running a built program with given standard
// input and capturing its status and output, temporary directories, files.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output, bytes
    std::string err;  // standard error, bytes
};

// Path of a program built into the binary directory (build/bin).
std::string programpath(const std::string& program);

// Runs argv[0] (a program name from the binary directory, or a path containing
// "/") with the other arguments, feeding `input` on standard input. With a
// non-empty `workdir` the program runs in that directory.
RunResult runprogram(const std::vector<std::string>& argv, const std::string& input = {},
                     const std::string& workdir = {});

// A fresh empty directory, removed when the test process ends.
std::string tempdir();

std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& contents);
bool fileexists(const std::string& path);

// Path of a file in the shared samples folder, or nothing when absent.
std::optional<std::string> samplefile(const std::string& name);

// Path of a command on PATH, or nothing when absent.
std::optional<std::string> findcommand(const std::string& name);
