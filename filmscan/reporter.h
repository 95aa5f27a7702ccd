// The converter's error codes and its reporter. Every failure of a run ends in
// report(): it prints the code's message on standard error, closes the streams
// and ends the run with status 9.
#pragma once

// The codes of the reporter's table; the numbers are those the program has
// always used.
enum class ErrorCode : unsigned {
    none = 0,
    reading = 1,          // "Error while reading."
    writing = 2,          // "Error while writing."
    internal = 3,         // "Internal error. [unit:line]"
    arguments = 4,        // "Error in Arguments !" + usage
    options = 5,          // "These Options are not allowed together."
    memory = 6,           // "Not enough memory !"
    huffmantable = 7,     // "Error in Huffman-Code-Table"
    sequence = 8,         // "Error in Huffman-Sequence, ..."
    sequence1 = 9,        // "Error1 in Huffman-Sequence, ..." wrong line length
    sequence2 = 10,       // line number above the full height
    sequence3 = 11,       // abnormal plane tag
    sequence4 = 12,       // missing sync mark
    sequence5 = 13,       // undecodable code
    sequence6 = 14,       // stream does not start with a sync mark
    sequence7 = 15,       // luma line without a luma plane
    fileposition = 16,    // "Error in file-position"
    notimplemented = 17,  // "Sorry, Not yet implemented."
    overskip = 18,        // resolution not readable in overskip mode
    orientoverview = 19,  // no orientation in overview mode
    orientation = 20,     // "Sorry, can't determine orientation ..."
    subrect = 21,         // "Error in Subrectangle Parameters"
    printing = 22,        // "Bad printing parameters"
    config = 23,          // "Something is wrong with your configuration"
    open = 24,            // "Can't open file"
};

// Thrown by the error reporter after it has printed its message and closed
// the streams; the program's main turns it into the exit status. Tests and
// fuzzers catch it to observe a report without ending the process.
struct FilmscanExit {
    int status;
};

// The error reporter. Returns at once for ErrorCode::none; for any other code
// prints the code's message on standard error (with the unit's source file
// name and the line for internal errors), closes the input and any open
// output, and throws FilmscanExit{9}. The caller's file and line are taken by
// the compiler builtins (clang 14 has no std::source_location). Internal
// errors name the source unit: the files of the front end together are the
// unit filmscan.cpp, and the build defines REPORTUNIT to that name for them.
#ifndef REPORTUNIT
#define REPORTUNIT __builtin_FILE()
#endif
void report(ErrorCode code, const char* file = REPORTUNIT, int line = __builtin_LINE());
// The same with an explicit unit name and line.
void reporterror(ErrorCode code, const char* unit, int line);

// Failures that have no code of their own: the message names a detail (an
// option word, a count and its limit) and then the run ends like a report. An
// unknown option ends as ErrorCode::arguments, with the usage text.
enum class Failure {
    unknownoption,      // "Unknown option: -<word>"
    toomanythumbnails,  // an overview file listing more thumbnails than it can hold
    nothumbnails,       // a contact sheet of an overview file without thumbnails
};
[[noreturn]] void reportfailure(Failure failure, const char* word = nullptr, int count = 0,
                                int limit = 0);

// The -m trace: writes the operation's name and a newline on standard error
// when the trace setting is on.
void trace(const char* name);
// Whether the -m trace is on, for operations that print more under it.
bool tracing();
