// The two streams of a run: the input (an image pack or overview file, or
// standard input) with the position reached in it, and the output (a file,
// or standard output); and who closes them.
#pragma once

#include <cstdint>
#include <cstdio>

// An input read strictly forward. Standard input cannot seek: skipping reads
// and discards. The position of the next unread byte is kept in 64 bits, so
// that an input longer than 2 GiB cannot wrap it.
struct Input {
    std::FILE* stream = nullptr;  // absent until the input is opened
    bool isstdin = false;         // the input is standard input ("-")
    std::int64_t position = 0;
};

// The run's input: opened by the main flow, handed by the drivers to every
// reader, and closed by the reporter when the run fails.
extern Input runinput;
// The output while the run owns it: absent until a driver opens it, and again
// once the stream has been finished by a writer or by finishoutput.
extern std::FILE* outputstream;

// Opens `path` for binary reading, or takes standard input for "-", at
// position 0. Returns false when the file cannot be opened.
bool openinput(Input& input, const char* path);
// The input is closed unless it is standard input or was never opened.
void closeinput(Input& input);

// Opens the output named `path` (standard output when absent) as the run's
// output stream. Returns false when the file cannot be created.
bool openoutput(const char* path);
// Finishes the run's output stream, if it still owns one: standard output is
// flushed (what was written stays), a file is closed. Returns false when the
// flush or the close failed.
bool finishoutput();
