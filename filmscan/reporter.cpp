// The error reporter of the converter: the message table of the codes, the
// few failures that carry a detail of their own, the usage text and the -m
// trace. A report prints its message, closes the input and any output the run
// still owns, and ends the run with status 9 by throwing FilmscanExit.
#include "reporter.h"

#include "paper.h"
#include "settings.h"
#include "streams.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Turns an error code or a failure into a message on stderr and ends the run. report trims the
// source path to its last component and hands off to reporterror. reporterror picks a text: some
// codes print their own, the rest come from fixedmessages. reportfailure prints messages that
// carry a word or counts. Every path for a real error ends in failexit, so none of these return
// except for ErrorCode::none. printusage is declared here so reporterror can call it, and is
// defined at the end.
void printusage();

// Messages of the codes that print a fixed text. Codes 3, 4, 17, 20 and 23
// are printed by the reporter itself.
const char* const fixedmessages[] = {
    nullptr,                                               // 0
    "Error while reading.\n",                              // 1
    "Error while writing.\n",                              // 2
    nullptr,                                               // 3
    nullptr,                                               // 4
    "These Options are not allowed together.\n",           // 5
    "Not enough memory !\n",                               // 6
    "Error in Huffman-Code-Table\n",                       // 7
    "Error in Huffman-Sequence, try option -rep\n",        // 8
    "Error1 in Huffman-Sequence, try option -rep\n",       // 9
    "Error2 in Huffman-Sequence, try option -rep\n",       // 10
    "Error3 in Huffman-Sequence, try option -rep\n",       // 11
    "Error4 in Huffman-Sequence, try option -rep\n",       // 12
    "Error5 in Huffman-Sequence, try option -rep\n",       // 13
    "Error6 in Huffman-Sequence, try option -rep\n",       // 14
    "Error7 in Huffman-Sequence, try option -rep\n",       // 15
    "Error in file-position\n",                            // 16
    nullptr,                                               // 17
    "Can't read this resolution in overskip-mode\n",       // 18
    "Can't determine the orientation in overview mode\n",  // 19
    nullptr,                                               // 20
    "Error in Subrectangle Parameters\n",                  // 21
    "Bad printing parameters\n",                           // 22
    nullptr,                                               // 23
    "Can't open file\n",                                   // 24
};
// The static_assert ties the table's length to the value of ErrorCode::open. If a code is added
// above open, or an entry is dropped, the build fails instead of the default case reading past the
// table.
constexpr unsigned highestcode = static_cast<unsigned>(ErrorCode::open);
static_assert(std::size(fixedmessages) == highestcode + 1);

// Closing done before every failure exit.
[[noreturn]] void failexit()
{
    // The input is closed before the output is finished. The run ends by throwing FilmscanExit
    // rather than calling exit, so the stack unwinds on the way out.
    closeinput(runinput);
    finishoutput();
    throw FilmscanExit{9};
}

}  // namespace

void report(ErrorCode code, const char* file, int line)
{
    // ErrorCode::none is the one value for which report returns to its caller without printing
    // anything.
    if (code == ErrorCode::none)
        return;
    // This keeps only the text after the last '/'. For example, "filmscan/postscr.cpp" becomes
    // "postscr.cpp". A name with no slash is used whole, and file must not be null.
    const char* slash = std::strrchr(file, '/');
    reporterror(code, slash ? slash + 1 : file, line);
}

void reporterror(ErrorCode code, const char* unit, int line)
{
    if (code == ErrorCode::none)
        return;
    // Codes with their own case add the unit and line, or extra advice. Every other code goes
    // through the fixed table in the default branch.
    switch (code) {
    case ErrorCode::internal:
        std::fprintf(stderr, "Internal error. [%s:%d]\n", unit, line);
        break;
    case ErrorCode::arguments:
        std::fputs("Error in Arguments !\n\n", stderr);
        // The usage text follows the arguments message, so a mistyped command line shows every
        // option.
        printusage();
        break;
    case ErrorCode::notimplemented:
        std::fprintf(stderr, "Sorry, Not yet implemented. [%s:%d]\n", unit, line);
        break;
    case ErrorCode::orientation:
        std::fputs("Sorry, can't determine orientation for this file.\n", stderr);
        std::fputs("Please give orientation parameters. \n", stderr);
        break;
    case ErrorCode::config:
        std::fprintf(stderr, "Something is wrong with your configuration [see %s:%d]\n", unit,
                     line);
        std::fputs("Edit the config and recompile...\n", stderr);
        break;
    default:
        // A code gets its fixed text only if it is within the table and its entry is not null. A
        // null entry that has no case above, or a value past highestcode, prints "Unknown error"
        // with its number and location instead.
        if (const auto number = static_cast<unsigned>(code);
            number <= highestcode && fixedmessages[number])
            std::fputs(fixedmessages[number], stderr);
        else
            std::fprintf(stderr, "Unknown error %d ???  [%s:%d]\n", static_cast<int>(code), unit,
                         line);
        break;
    }
    // Every code except none reaches this call, so reporterror never returns for a real error.
    failexit();
}

void reportfailure(Failure failure, const char* word, int count, int limit)
{
    switch (failure) {
    case Failure::unknownoption:
        std::fprintf(stderr, "Unknown option: -%s\n", word);
        // reporterror with ErrorCode::arguments prints the usage and exits itself. The break and
        // the failexit below are therefore never reached for an unknown option.
        reporterror(ErrorCode::arguments, "", 0);
        break;
    case Failure::toomanythumbnails:
        std::fprintf(stderr, "Overview file lists %d thumbnails, more than the %d it can hold.\n",
                     count, limit);
        // Only the thumbnail-count failure uses count and limit; word is used only by the
        // unknown-option case.
        break;
    case Failure::nothumbnails:
        std::fputs("Overview file holds no thumbnails: no contact sheet written.\n", stderr);
        break;
    }
    // The two overview failures end here, after their one-line message, with the same closing and
    // status as a report.
    failexit();
}

// Any nonzero trace setting turns tracing on, and trace prints each step name it is given on its
// own line.
bool tracing() { return settings.trace != 0; }

void trace(const char* name)
{
    if (tracing())
        std::fprintf(stderr, "%s\n", name);
}

namespace {

void printusage()
{
    // The printing defaults are those of a fresh page, whatever the current
    // settings are. A "->" marks the default of a group of alternatives.
    const Paper defaults;
    // e is just a short name for stderr, used by the three writes below.
    std::FILE* const e = stderr;
    std::fputs("Usage: filmscan [options] pcd-file [ppm-file]\n"
               "       ( - means stdin )\n"
               "Opts:         [ -> = Default ] \n\n"
               "     -x     Overskip mode (tries to improve color quality.)\n"
               "     -s     Apply simple sharpness-operator on the Luma-channel.\n"
               "     -d     Show differential picture only.\n"
               "     -i     Give some (buggy) informations from fileheader.\n"
               "     -m     Show the decoding steps to stderr.\n"
               "     -crop  Try to cut off the black frame.\n"
               "     -pos   Print file position of image to stderr.\n"
               "     -rep   Try to jump over defects in the Huffman Code.\n"
               "     -vert  Flip image vert.\n"
               "     -hori  Flip image horiz.\n"
               "     -S h v Decode subrectangle with hori. and vert. boundaries h,v,\n"
               "            h,v of the form a-b or a+b, a and b integer or float [0.0...1.0]\n\n"
               "     -n     Don't rotate.\n"
               "     -r     Rotate clockwise for portraits.\n"
               "     -l     Rotate counter-clockwise for portraits.\n"
               "     -h     Rotate twice, turn on head.\n"
               " ->  -a     Try to find out orientation automatically.\n\n"
               " ->  -ppm   output rgb  (ppm-format). \n"
               "     -pgm   output gray (pgm-format). \n"
               "     -ycc   output ycc  (ppm-format). \n"
               "     -ps    output postscript (rgb). \n"
               "     -eps   output encapsulated postscript (rgb). \n"
               "     -psg   output postscript (grayscale). \n"
               "     -epsg  output encapsulated postscript (grayscale). \n"
               "     -psd   output postscript (b&w dithered). \n"
               "     -epsd  output encapsulated postscript (b&w dithered).\n",
               e);
    // These values come from a fresh Paper, so they print as 50.000, 50.000, 500.000, 750.000 and
    // 300.000 whatever options were given. Only dpihori is shown; dpivert is not listed.
    std::fprintf(e,
                 "     -pl  f Postscript paper left position    [ Def:  %8.3f ]\n"
                 "     -pb  f Postscript paper bottom position  [ Def:  %8.3f ]\n"
                 "     -pw  f Postscript paper width            [ Def:  %8.3f ]\n"
                 "     -ph  f Postscript paper height           [ Def:  %8.3f ]\n"
                 "     -dpi f Postscript resolution for dith.   [ Def:  %8.3f ]\n",
                 defaults.left, defaults.bottom, defaults.width, defaults.height, defaults.dpihori);
    // The factor default is fixed text here, not read from Paper's ditherfactor. Changing that
    // field's initial value would not change this line.
    std::fputs("     -fak f Scaling factor for dith.          [ Def:     1.0   ]\n\n"
               " ->  -c0    don't correct (linear).\n"
               "     -c-    correct darker.\n"
               "     -c+    correct brighter.\n\n"
               "     -0     Extract thumbnails from Overview file.\n"
               "     -C d s Extract contact sheet from Overview file, d images width,\n"
               "            with contact sheet orientation s ( one of n l r h).\n"
               " ->  -1     Extract  128x192   from Image file.\n"
               "     -2     Extract  256x384   from Image file.\n"
               "     -3     Extract  512x768   from Image file.\n"
               "     -4     Extract 1024x1536  from Image file.\n"
               "     -5     Extract 2048x3072  from Image file.\n"
               "     -6     Extract 4096x6144  from Image file and 64Base-Directory.\n\n",
               e);
}

}  // namespace
