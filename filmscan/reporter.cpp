// The error reporter of the converter: the message table of the codes, the
// few failures that carry a detail of their own, the usage text and the -m
// trace. A report prints its message, closes the input and any output the run
// still owns, and ends the run with status 9 by throwing FilmscanExit.
#include "errors.h"

#include "settings.h"
#include "streams.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

void printusage();

// Messages of the codes that print a fixed text. Codes 3, 4, 17, 20 and 23
// are printed by the reporter itself.
const char* const fixedmessages[] = {
    nullptr,                                          // 0
    "Error while reading.\n",                         // 1
    "Error while writing.\n",                         // 2
    nullptr,                                          // 3
    nullptr,                                          // 4
    "These Options are not allowed together.\n",      // 5
    "Not enough memory !\n",                          // 6
    "Error in Huffman-Code-Table\n",                  // 7
    "Error in Huffman-Sequence, try option -rep\n",   // 8
    "Error1 in Huffman-Sequence, try option -rep\n",  // 9
    "Error2 in Huffman-Sequence, try option -rep\n",  // 10
    "Error3 in Huffman-Sequence, try option -rep\n",  // 11
    "Error4 in Huffman-Sequence, try option -rep\n",  // 12
    "Error5 in Huffman-Sequence, try option -rep\n",  // 13
    "Error6 in Huffman-Sequence, try option -rep\n",  // 14
    "Error7 in Huffman-Sequence, try option -rep\n",  // 15
    "Error in file-position\n",                       // 16
    nullptr,                                          // 17
    "Can't read this resolution in overskip-mode\n",  // 18
    "Can't determine the orientation in overview mode\n",  // 19
    nullptr,                                          // 20
    "Error in Subrectangle Parameters\n",             // 21
    "Bad printing parameters\n",                      // 22
    nullptr,                                          // 23
    "Can't open file\n",                              // 24
};
constexpr unsigned highestcode = static_cast<unsigned>(ErrorCode::open);
static_assert(std::size(fixedmessages) == highestcode + 1);

// Closing done before every failure exit.
[[noreturn]] void failexit()
{
    closeinput();
    finishoutput();
    throw FilmscanExit{9};
}

}  // namespace

void report(ErrorCode code, const char* file, int line)
{
    if (code == ErrorCode::none)
        return;
    const char* slash = std::strrchr(file, '/');
    reporterror(code, slash ? slash + 1 : file, line);
}

void reporterror(ErrorCode code, const char* unit, int line)
{
    if (code == ErrorCode::none)
        return;
    switch (code) {
    case ErrorCode::internal:
        std::fprintf(stderr, "Internal error. [%s:%d]\n", unit, line);
        break;
    case ErrorCode::arguments:
        std::fputs("Error in Arguments !\n\n", stderr);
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
        if (const auto number = static_cast<unsigned>(code);
            number <= highestcode && fixedmessages[number])
            std::fputs(fixedmessages[number], stderr);
        else
            std::fprintf(stderr, "Unknown error %d ???  [%s:%d]\n", static_cast<int>(code), unit,
                         line);
        break;
    }
    failexit();
}

void reportfailure(Failure failure, const char* word, int count, int limit)
{
    switch (failure) {
    case Failure::unknownoption:
        std::fprintf(stderr, "Unknown option: -%s\n", word);
        reporterror(ErrorCode::arguments, "", 0);
        break;
    case Failure::toomanythumbnails:
        std::fprintf(stderr, "Overview file lists %d thumbnails, more than the %d it can hold.\n",
                     count, limit);
        break;
    case Failure::nothumbnails:
        std::fputs("Overview file holds no thumbnails: no contact sheet written.\n", stderr);
        break;
    }
    failexit();
}

bool tracing() { return settings.trace != 0; }

void trace(const char* name)
{
    if (tracing())
        std::fprintf(stderr, "%s\n", name);
}

namespace {

void printusage()
{
    // The printing defaults are shown from these constants, not from the
    // current settings.
    constexpr double defaultleft = 50.0;
    constexpr double defaultbottom = 50.0;
    constexpr double defaultwidth = 500.0;
    constexpr double defaultheight = 750.0;
    constexpr double defaultdpi = 300.0;
    const char* const isdefault = "->";
    const char* const notdefault = "  ";
    std::FILE* const e = stderr;

    std::fprintf(e, "Usage: filmscan [options] pcd-file [ppm-file]\n");
    std::fprintf(e, "       ( - means stdin )\n");
    std::fprintf(e, "Opts:         [ -> = Default ] \n\n");
    std::fprintf(e, "     -x     Overskip mode (tries to improve color quality.)\n");
    std::fprintf(e, "     -s     Apply simple sharpness-operator on the Luma-channel.\n");
    std::fprintf(e, "     -d     Show differential picture only.\n");
    std::fprintf(e, "     -i     Give some (buggy) informations from fileheader.\n");
    std::fprintf(e, "     -m     Show the decoding steps to stderr.\n");
    std::fprintf(e, "     -crop  Try to cut off the black frame.\n");
    std::fprintf(e, "     -pos   Print file position of image to stderr.\n");
    std::fprintf(e, "     -rep   Try to jump over defects in the Huffman Code.\n");
    std::fprintf(e, "     -vert  Flip image vert.\n");
    std::fprintf(e, "     -hori  Flip image horiz.\n");
    std::fprintf(e, "     -S h v Decode subrectangle with hori. and vert. boundaries h,v,\n");
    std::fprintf(e, "            h,v of the form a-b or a+b, a and b integer or float [0.0...1.0]\n");
    std::fprintf(e, "\n");
    std::fprintf(e, " %s  -n     Don't rotate.\n", notdefault);
    std::fprintf(e, " %s  -r     Rotate clockwise for portraits.\n", notdefault);
    std::fprintf(e, " %s  -l     Rotate counter-clockwise for portraits.\n", notdefault);
    std::fprintf(e, " %s  -h     Rotate twice, turn on head.\n", notdefault);
    std::fprintf(e, " %s  -a     Try to find out orientation automatically.\n", isdefault);
    std::fprintf(e, "\n");
    std::fprintf(e, " %s  -ppm   output rgb  (ppm-format). \n", isdefault);
    std::fprintf(e, " %s  -pgm   output gray (pgm-format). \n", notdefault);
    std::fprintf(e, " %s  -ycc   output ycc  (ppm-format). \n", notdefault);
    std::fprintf(e, " %s  -ps    output postscript (rgb). \n", notdefault);
    std::fprintf(e, " %s  -eps   output encapsulated postscript (rgb). \n", notdefault);
    std::fprintf(e, " %s  -psg   output postscript (grayscale). \n", notdefault);
    std::fprintf(e, " %s  -epsg  output encapsulated postscript (grayscale). \n", notdefault);
    std::fprintf(e, " %s  -psd   output postscript (b&w dithered). \n", notdefault);
    std::fprintf(e, " %s  -epsd  output encapsulated postscript (b&w dithered).\n", notdefault);
    std::fprintf(e, "     -pl  f Postscript paper left position    [ Def:  %8.3f ]\n", defaultleft);
    std::fprintf(e, "     -pb  f Postscript paper bottom position  [ Def:  %8.3f ]\n", defaultbottom);
    std::fprintf(e, "     -pw  f Postscript paper width            [ Def:  %8.3f ]\n", defaultwidth);
    std::fprintf(e, "     -ph  f Postscript paper height           [ Def:  %8.3f ]\n", defaultheight);
    std::fprintf(e, "     -dpi f Postscript resolution for dith.   [ Def:  %8.3f ]\n", defaultdpi);
    std::fprintf(e, "     -fak f Scaling factor for dith.          [ Def:     1.0   ]\n");
    std::fprintf(e, "\n");
    std::fprintf(e, " %s  -c0    don't correct (linear).\n", isdefault);
    std::fprintf(e, " %s  -c-    correct darker.\n", notdefault);
    std::fprintf(e, " %s  -c+    correct brighter.\n", notdefault);
    std::fprintf(e, "\n");
    std::fprintf(e, " %s  -0     Extract thumbnails from Overview file.\n", notdefault);
    std::fprintf(e, " %s  -C d s Extract contact sheet from Overview file, d images width,\n",
                 notdefault);
    std::fprintf(e, "            with contact sheet orientation s ( one of n l r h).\n");
    std::fprintf(e, " %s  -1     Extract  128x192   from Image file.\n", isdefault);
    std::fprintf(e, " %s  -2     Extract  256x384   from Image file.\n", notdefault);
    std::fprintf(e, " %s  -3     Extract  512x768   from Image file.\n", notdefault);
    std::fprintf(e, " %s  -4     Extract 1024x1536  from Image file.\n", notdefault);
    std::fprintf(e, " %s  -5     Extract 2048x3072  from Image file.\n", notdefault);
    std::fprintf(e, " %s  -6     Extract 4096x6144  from Image file and 64Base-Directory.\n",
                 notdefault);
    std::fprintf(e, "\n");
}

}  // namespace
