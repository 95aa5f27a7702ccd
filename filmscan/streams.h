// The two streams of a run: the input (an image pack or overview file, or
// standard input) and the output (a file, or standard output), and who closes
// them.
#pragma once

#include <cstdio>

extern std::FILE* inputstream;  // absent until the input is opened
extern bool inputisstdin;       // the input is standard input ("-")
// The output while the run owns it: absent until a driver opens it, and again
// once the stream has been finished by a writer or by finishoutput.
extern std::FILE* outputstream;

// Opens `path` for binary reading, or takes standard input for "-".
// Returns false when the file cannot be opened.
bool openinput(const char* path);
// The input is closed unless it is standard input or was never opened.
void closeinput();

// Opens the output named `path` (standard output when absent) as the run's
// output stream; a file that cannot be created is ErrorCode::writing.
void openoutput(const char* path);
// Finishes the run's output stream, if it still owns one: standard output is
// flushed (what was written stays), a file is closed. Returns false when the
// flush or the close failed.
bool finishoutput();
