// Converter front end: command line and settings, the error reporter, the
// main flow, disc positioning and the header sector, and one driver per
// resolution or mode.
#include "filmscan.h"
#include "findpath.h"

#include "bytes.h"
#include "color.h"
#include "commandline.h"
#include "drivers.h"
#include "errors.h"
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "output.h"
#include "planes.h"
#include "settings.h"
#include "state.h"
#include "tools.h"

#include <lumora/lumora.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

// The settings of the run: parseoptions and applydefaults fill them, checkoptions vets them, and
// every later step reads them. resetstate puts back a value-initialised Settings, so a second call
// of filmscanmain in the same process does not inherit the options of the first.
Settings settings;
// The input of the run. It is standard input when the path is "-", and then closeinput leaves it
// open.
std::FILE* inputstream = nullptr;
// The output of the picture being written. It is null when nothing is open, or when a writer or
// finishoutput has already finished it, so finishoutput can be called more than once without
// closing a stream twice.
std::FILE* outputstream = nullptr;
// Byte offset of the input as the positioning functions track it. On standard input it is the only
// record of the position. seeksector compares against it to refuse any move backwards. readbytes
// and discardinput advance it before reading, so after a failed read it already counts the bytes
// that were missing.
std::int64_t fileposition = 0;
// One sector of scratch space, shared by several steps. readheader loads sector 1 into it,
// printheader reads it, readsector fills it for locate16basetables, read64base loads the Huffman
// block of the information file into it, and discardinput overwrites it while skipping standard
// input. Its content therefore does not survive a forward seek on standard input.
unsigned char sectorbuffer[sectorsize];

Plane lumaplane;
Plane chroma1plane;
Plane chroma2plane;
// The plane pointers the drivers work through. filmscanmain sets both chroma pointers to null for
// monochrome output, and every driver tests chroma1 to decide whether there is colour at all.
Plane* luma = &lumaplane;
Plane* chroma1 = &chroma1plane;
Plane* chroma2 = &chroma2plane;

// ====================================================== error reporter

namespace {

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
// The message table must end at the entry of ErrorCode::open. The assert fails the build when an
// entry is added or removed without this bound moving with it. A code whose number lies above the
// bound falls to the unknown-error branch of reporterror.
constexpr unsigned highestcode = static_cast<unsigned>(ErrorCode::open);
static_assert(std::size(fixedmessages) == highestcode + 1);

// Finishes an open output stream: standard output is flushed (what was
// written stays), a file is closed. A stream already finished by the PPM or
// PGM writer has been set to null there and is not touched. Returns false
// when the flush or the close failed.
bool finishoutput()
{
    if (!outputstream)
        return true;
    // The global is cleared before the stream is flushed or closed. A failed finish leads to
    // report, then failexit, then finishoutput again, and that second call must find nothing left
    // to close.
    std::FILE* stream = outputstream;
    outputstream = nullptr;
    // Standard output is flushed but never closed, because the run did not open it. Its error flag
    // is checked as well, since an earlier failed write may only show there.
    if (stream == stdout)
        return std::fflush(stream) == 0 && !std::ferror(stream);
    // The error flag is read before fclose, because the stream cannot be queried once it is
    // closed. A failed earlier write therefore fails the finish even when the close itself
    // succeeds.
    const bool written = !std::ferror(stream);
    return std::fclose(stream) == 0 && written;
}

// The input is closed unless it is standard input or was never opened.
void closeinput()
{
    if (inputstream && !settings.inputisstdin)
        std::fclose(inputstream);
    // The pointer is cleared in every case, so a later failexit after a successful close does
    // nothing.
    inputstream = nullptr;
}

// Closing done before every failure exit.
[[noreturn]] void failexit()
{
    // The input is closed first, then the output is finished and its result ignored, since the run
    // is failing anyway. The exception is caught in filmscanmain, which returns its status 9
    // rather than ending the process.
    closeinput();
    finishoutput();
    throw FilmscanExit{9};
}

// A failure of its own kind, not one of the table: the message, then the
// same closing and exit status as every report.
[[noreturn]] void failwith(const char* message)
{
    std::fputs(message, stderr);
    failexit();
}

}  // namespace

// Errors arrive here, which strips the directory from the source path: "src/filmscan.cpp" becomes
// "filmscan.cpp". ErrorCode::none returns at once, so callers can pass a decoder's result straight
// through, as in report(readplain(...)).
void report(ErrorCode code, const char* file, int line)
{
    if (code == ErrorCode::none)
        return;
    const char* slash = std::strrchr(file, '/');
    reporterror(code, slash ? slash + 1 : file, line);
}

// Each code other than none prints its message to standard error and then leaves through failexit.
// So for a real error neither this function nor report returns to its caller, and the statements
// after a report are reached only on success.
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
    // Codes with a fixed text print it from the table. Any other number, including one beyond the
    // table, prints the unknown-error line with the code, the unit and the line.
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

// Prints a step name only under -m, which sets settings.trace.
void trace(const char* name)
{
    if (settings.trace)
        std::fprintf(stderr, "%s\n", name);
}

void printusage()
{
    // The printing defaults are shown from these constants, not from the
    // current settings.
    constexpr double defaultleft = 50.0;
    constexpr double defaultbottom = 50.0;
    constexpr double defaultwidth = 500.0;
    constexpr double defaultheight = 750.0;
    constexpr double defaultdpi = 300.0;
    // Marks the default choices. They must agree with applydefaults, which picks -a, -ppm, -c0 and
    // -1 when no choice is given.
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

// ======================================================== command line

namespace {

// How parseoptions treats an option word once it has been found in the table.
enum class OptionKind {
    // The duplicate check in parseoptions treats any non-zero value of the setting as already
    // given. So both kinds of option refuse a second word for the same setting, such as "-r -l" or
    // "-ppm -pgm".
    flag,         // sets its setting to 1; an error if already set
    choice,       // sets an enumerated setting; an error if it has a value
    number,       // one "%lf" value
    subrectangle, // -S h v
    contact,      // -C d s
};

// What a number option does after its value has been scanned.
enum class NumberTarget { left, bottom, width, height, dpi, factor };

struct OptionWord {
    const char* word;
    OptionKind kind;
    // A pointer to the int member of Settings that a flag or choice option writes. It is null for
    // the other kinds, which never use it.
    int Settings::*setting;  // flag and choice options
    int value;               // choice options
    NumberTarget target;     // number options
};

// Only number options read the target, so the value stored in every other entry is never used.
constexpr NumberTarget nonumber = NumberTarget::left;  // options without a number

// Searched in order by exact, case-sensitive comparison. So "-PPM" and "-ppm" both appear, and
// "-Ppm" is unknown. Several words can share one choice: "-1", "-128x192" and "-Base/16" all
// select resbase16, and a second of them counts as a duplicate.
const OptionWord optionwords[] = {
    {"x", OptionKind::flag, &Settings::overskip, 1, nonumber},
    {"s", OptionKind::flag, &Settings::sharpen, 1, nonumber},
    {"d", OptionKind::flag, &Settings::differential, 1, nonumber},
    {"i", OptionKind::flag, &Settings::headerinfo, 1, nonumber},
    {"m", OptionKind::flag, &Settings::trace, 1, nonumber},
    {"crop", OptionKind::flag, &Settings::crop, 1, nonumber},
    {"pos", OptionKind::flag, &Settings::showpos, 1, nonumber},
    {"rep", OptionKind::flag, &Settings::repair, 1, nonumber},
    {"vert", OptionKind::flag, &Settings::vertflip, 1, nonumber},
    {"hori", OptionKind::flag, &Settings::horiflip, 1, nonumber},
    {"n", OptionKind::choice, &Settings::orientation, orientnone, nonumber},
    {"r", OptionKind::choice, &Settings::orientation, orientright, nonumber},
    {"l", OptionKind::choice, &Settings::orientation, orientleft, nonumber},
    {"h", OptionKind::choice, &Settings::orientation, orienthead, nonumber},
    {"a", OptionKind::choice, &Settings::orientation, orientauto, nonumber},
    {"ppm", OptionKind::choice, &Settings::outputtype, outppm, nonumber},
    {"PPM", OptionKind::choice, &Settings::outputtype, outppm, nonumber},
    {"pgm", OptionKind::choice, &Settings::outputtype, outpgm, nonumber},
    {"PGM", OptionKind::choice, &Settings::outputtype, outpgm, nonumber},
    {"ycc", OptionKind::choice, &Settings::outputtype, outycc, nonumber},
    {"ps", OptionKind::choice, &Settings::outputtype, outps, nonumber},
    {"PS", OptionKind::choice, &Settings::outputtype, outps, nonumber},
    {"eps", OptionKind::choice, &Settings::outputtype, outeps, nonumber},
    {"EPS", OptionKind::choice, &Settings::outputtype, outeps, nonumber},
    {"psg", OptionKind::choice, &Settings::outputtype, outpsg, nonumber},
    {"PSG", OptionKind::choice, &Settings::outputtype, outpsg, nonumber},
    {"epsg", OptionKind::choice, &Settings::outputtype, outepsg, nonumber},
    {"EPSG", OptionKind::choice, &Settings::outputtype, outepsg, nonumber},
    {"psd", OptionKind::choice, &Settings::outputtype, outpsd, nonumber},
    {"PSD", OptionKind::choice, &Settings::outputtype, outpsd, nonumber},
    {"epsd", OptionKind::choice, &Settings::outputtype, outepsd, nonumber},
    {"EPSD", OptionKind::choice, &Settings::outputtype, outepsd, nonumber},
    {"pl", OptionKind::number, nullptr, 0, NumberTarget::left},
    {"pb", OptionKind::number, nullptr, 0, NumberTarget::bottom},
    {"pw", OptionKind::number, nullptr, 0, NumberTarget::width},
    {"ph", OptionKind::number, nullptr, 0, NumberTarget::height},
    {"dpi", OptionKind::number, nullptr, 0, NumberTarget::dpi},
    {"fak", OptionKind::number, nullptr, 0, NumberTarget::factor},
    {"c0", OptionKind::choice, &Settings::correction, correctlinear, nonumber},
    {"c-", OptionKind::choice, &Settings::correction, correctdarker, nonumber},
    {"c+", OptionKind::choice, &Settings::correction, correctbrighter, nonumber},
    {"S", OptionKind::subrectangle, nullptr, 0, nonumber},
    {"Base/16", OptionKind::choice, &Settings::resolution, resbase16, nonumber},
    {"1", OptionKind::choice, &Settings::resolution, resbase16, nonumber},
    {"128x192", OptionKind::choice, &Settings::resolution, resbase16, nonumber},
    {"Base/4", OptionKind::choice, &Settings::resolution, resbase4, nonumber},
    {"2", OptionKind::choice, &Settings::resolution, resbase4, nonumber},
    {"256x384", OptionKind::choice, &Settings::resolution, resbase4, nonumber},
    {"Base", OptionKind::choice, &Settings::resolution, resbase, nonumber},
    {"3", OptionKind::choice, &Settings::resolution, resbase, nonumber},
    {"512x768", OptionKind::choice, &Settings::resolution, resbase, nonumber},
    {"4Base", OptionKind::choice, &Settings::resolution, res4base, nonumber},
    {"4", OptionKind::choice, &Settings::resolution, res4base, nonumber},
    {"1024x1536", OptionKind::choice, &Settings::resolution, res4base, nonumber},
    {"16Base", OptionKind::choice, &Settings::resolution, res16base, nonumber},
    {"5", OptionKind::choice, &Settings::resolution, res16base, nonumber},
    {"2048x3072", OptionKind::choice, &Settings::resolution, res16base, nonumber},
    {"64Base", OptionKind::choice, &Settings::resolution, res64base, nonumber},
    {"6", OptionKind::choice, &Settings::resolution, res64base, nonumber},
    {"4096x6144", OptionKind::choice, &Settings::resolution, res64base, nonumber},
    {"Overview", OptionKind::choice, &Settings::resolution, resoverview, nonumber},
    {"0", OptionKind::choice, &Settings::resolution, resoverview, nonumber},
    {"O", OptionKind::choice, &Settings::resolution, resoverview, nonumber},
    {"Contact", OptionKind::contact, nullptr, 0, nonumber},
    {"C", OptionKind::contact, nullptr, 0, nonumber},
};

// A decimal floating-point number read by the formatted scan "%lf":
// leading white space skipped, anything after the number ignored. The scan
// itself, not strtod, decides what counts as a number: "0x" is none.
double scannumber(const char* text)
{
    double value = 0.0;
    // The value is kept only when the scan converts one number. Otherwise the arguments error ends
    // the run and the 0.0 is never returned.
    if (std::sscanf(text, "%lf", &value) != 1)
        report(ErrorCode::arguments);
    return value;
}

// A decimal integer as "%d" reads it. A value beyond the int range is held
// at the nearest end of the range rather than left undefined.
int scaninteger(const char* text)
{
    char* end = nullptr;
    // Base 10 with trailing text ignored, so "12abc" gives 12 while "abc" leaves end at text and
    // is refused. A value such as "99999999999" is clamped to INT_MAX, and checkoptions then
    // rejects it as a sheet width above 100.
    const long long value = std::strtoll(text, &end, 10);
    if (end == text)
        report(ErrorCode::arguments);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Stores a paper or dither number. Width and height mark the paper size as given. These flags are
// what checkoptions tests to refuse combinations and non-PostScript output.
void setnumber(NumberTarget target, const char* text)
{
    switch (target) {
    case NumberTarget::left:
        settings.paperleft = scannumber(text);
        break;
    case NumberTarget::bottom:
        settings.paperbottom = scannumber(text);
        break;
    case NumberTarget::width:
        settings.papersizegiven = 1;
        settings.paperwidth = scannumber(text);
        break;
    case NumberTarget::height:
        settings.papersizegiven = 1;
        settings.paperheight = scannumber(text);
        break;
    case NumberTarget::dpi:
        settings.dpigiven = 1;
        settings.dpihori = scannumber(text);
        // The negated test also rejects NaN, which the "%lf" scan accepts, along with zero and
        // negative values.
        if (!(settings.dpihori > 0.0))
            report(ErrorCode::options);
        // One -dpi value sets both directions.
        settings.dpivert = settings.dpihori;
        break;
    case NumberTarget::factor:
        settings.factorgiven = 1;
        settings.ditherfactor = scannumber(text);
        // The factor must lie in (0, 1000]. NaN fails this test too.
        if (!(settings.ditherfactor > 0.0 && settings.ditherfactor <= 1000.0))
            report(ErrorCode::options);
        break;
    }
}

// The orientation word after -C d. Only the lowercase single letters n, r, l and h are accepted.
int sheetorientationof(const char* text)
{
    static const struct {
        const char* word;
        int orientation;
    } words[] = {{"n", orientnone}, {"r", orientright}, {"l", orientleft}, {"h", orienthead}};
    for (const auto& entry : words)
        if (std::strcmp(text, entry.word) == 0)
            return entry.orientation;
    // Reached only for an unknown word. report does not return for this code, so the return value
    // is never used.
    report(ErrorCode::arguments);
    return orientunset;
}

}  // namespace

// Options come first, then the input path and an optional output path. For "filmscan -3 -pl 20
// img.pcd out.ppm" this sets resbase and paperleft 20, then takes img.pcd as input and out.ppm as
// output; checkoptions later refuses the -pl because the output is not PostScript.
void parseoptions(int argc, char* argv[])
{
    int remaining = argc - 1;
    char** cursor = argv + 1;

    // A lone "-" is not an option but the input path for standard input. The loop stops at the
    // first word that is not an option, so in "img.pcd -x" the "-x" becomes the output path.
    while (remaining > 0 && (*cursor)[0] == '-' && (*cursor)[1] != '\0') {
        const char* word = *cursor + 1;
        ++cursor;
        --remaining;

        const OptionWord* option = nullptr;
        for (const OptionWord& entry : optionwords)
            if (std::strcmp(word, entry.word) == 0) {
                option = &entry;
                break;
            }
        if (!option) {
            std::fprintf(stderr, "Unknown option: -%s\n", word);
            report(ErrorCode::arguments);
            return;
        }

        switch (option->kind) {
        case OptionKind::flag:
        case OptionKind::choice:
            if (settings.*(option->setting) != 0)
                report(ErrorCode::arguments);
            settings.*(option->setting) = option->value;
            break;
        case OptionKind::number:
            if (remaining < 1)
                report(ErrorCode::arguments);
            setnumber(option->target, *cursor);
            ++cursor;
            --remaining;
            break;
        case OptionKind::subrectangle:
            // A second -S is refused. The two following words are kept as pointers into argv and
            // are only parsed by makegeometry, once a driver knows the picture size.
            if (settings.subrecthori || remaining < 2)
                report(ErrorCode::arguments);
            settings.subrecthori = cursor[0];
            settings.subrectvert = cursor[1];
            cursor += 2;
            remaining -= 2;
            break;
        case OptionKind::contact:
            // -C conflicts with any resolution option given before it. A resolution option given
            // after it is refused by the choice check, since rescontact is then set. The sheet
            // width is scanned here and range-checked in checkoptions.
            if (settings.resolution != resolutionunset || remaining < 2)
                report(ErrorCode::arguments);
            settings.resolution = rescontact;
            settings.sheetwidth = scaninteger(cursor[0]);
            settings.sheetorientation = sheetorientationof(cursor[1]);
            cursor += 2;
            remaining -= 2;
            break;
        }
    }

    if (remaining < 1)
        report(ErrorCode::arguments);
    // The path points into argv, which must stay valid for the whole run.
    settings.inputpath = *cursor++;
    --remaining;
    if (remaining > 0) {
        settings.outputpath = *cursor++;
        --remaining;
    }
    // A third word after the options is an error.
    if (remaining > 0)
        report(ErrorCode::arguments);
}

// Fills every choice left unset. It then derives two settings from the output type: monochrome for
// the grey and dithered types, and postscript for the range outps..outepsd. That range relies on
// the six PostScript types lying together in the enumeration.
void applydefaults()
{
    if (settings.resolution == resolutionunset)
        settings.resolution = resbase16;
    if (settings.outputtype == outputunset)
        settings.outputtype = outppm;
    if (settings.correction == correctionunset)
        settings.correction = correctlinear;
    if (settings.orientation == orientunset)
        settings.orientation = orientauto;

    switch (settings.outputtype) {
    case outpgm:
    case outpsg:
    case outepsg:
    case outpsd:
    case outepsd:
        settings.monochrome = 1;
        break;
    default:
        settings.monochrome = 0;
        break;
    }
    settings.postscript = settings.outputtype >= outps && settings.outputtype <= outepsd;
}

// Must run after applydefaults, since it reads the derived monochrome and postscript flags. The
// two ranges rely on the order of the resolution enumeration. res4base belongs to both, so it is
// the only resolution that accepts both -x and -d, though never together.
void checkoptions()
{
    const Settings& s = settings;
    const bool overview = s.resolution == resoverview;
    const bool contact = s.resolution == rescontact;
    const bool upto4base = s.resolution >= resbase16 && s.resolution <= res4base;
    const bool abovebase = s.resolution >= res4base && s.resolution <= res64base;
    const bool subrect = s.subrecthori != nullptr;

    // Overview mode builds each thumbnail's file name from the output path, so the path is
    // required.
    if (overview && !s.outputpath)
        report(ErrorCode::arguments);
    if (contact && s.crop)
        report(ErrorCode::arguments);
    if (s.overskip && s.differential)
        report(ErrorCode::options);
    if (s.differential && !abovebase)
        report(ErrorCode::options);
    if (s.overskip && !upto4base)
        report(ErrorCode::overskip);
    if (s.showpos && !upto4base)
        report(ErrorCode::options);
    if (s.headerinfo && !upto4base)
        report(ErrorCode::options);
    if (s.monochrome && s.overskip)
        report(ErrorCode::options);
    if (contact && (s.sheetwidth < 1 || s.sheetwidth > 100))
        report(ErrorCode::options);
    if (subrect && (overview || contact))
        report(ErrorCode::options);
    if (subrect && s.crop)
        report(ErrorCode::options);
    // Paper numbers, dpi and factor mean nothing without PostScript output.
    if (!s.postscript && (s.papersizegiven || s.dpigiven || s.factorgiven))
        report(ErrorCode::options);
    // At most two of paper size, resolution and factor may be given together.
    if (s.papersizegiven && s.dpigiven && s.factorgiven)
        report(ErrorCode::options);
    if ((s.dpigiven || s.factorgiven) && s.outputtype != outpsd && s.outputtype != outepsd)
        report(ErrorCode::options);
}

// ============================================================ geometry

namespace {

// One number of a bound, as found by the shape check.
struct BoundNumber {
    // Points into the argument string itself; the number is not copied.
    const char* text;  // first digit
    bool fraction;
};

// Checks the shape of one number (digits, or digits "." digits) at `text`
// and returns the character after it; null when the shape is wrong.
const char* skipnumber(const char* text, BoundNumber& number)
{
    auto isdigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!isdigit(*text))
        return nullptr;
    number.text = text;
    number.fraction = false;
    while (isdigit(*text))
        ++text;
    if (*text == '.') {
        ++text;
        if (!isdigit(*text))
            return nullptr;
        while (isdigit(*text))
            ++text;
        number.fraction = true;
    }
    return text;
}

// Converts one number of a bound to pixels. An integer beyond the size, as
// large as it may be, is out of range.
int boundvalue(int size, const BoundNumber& number)
{
    if (number.fraction) {
        const double fraction = std::strtod(number.text, nullptr);
        if (!(fraction >= 0.0 && fraction <= 1.0))
            report(ErrorCode::subrect);
        return static_cast<int>(size * fraction + 0.5);
    }
    std::int64_t value = 0;
    // The value is checked after every digit, so a long digit string fails as soon as it passes
    // the size and cannot overflow. With size 512, "600" fails at 600.
    for (const char* digit = number.text; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + (*digit - '0');
        if (value > size)
            report(ErrorCode::subrect);
    }
    return static_cast<int>(value);
}

}  // namespace

// Turns "a-b" (from a to b) or "a+b" (from a, b long) into an aligned region plus the cut inside
// it. Size 768, alignment 4 and "101+50" give a 101, length 50 and rest 617. The start rounds down
// to 100, the rest to 616, so the region is 100 to 152, 52 pixels long, with cut offset 1 and cut
// length 50.
Bound parsebound(const char* text, int size, int alignment)
{
    BoundNumber first{};
    BoundNumber second{};
    const char* separator = skipnumber(text, first);
    if (!separator || (*separator != '-' && *separator != '+'))
        report(ErrorCode::subrect);
    const char* end = skipnumber(separator + 1, second);
    if (!end || *end != '\0')
        report(ErrorCode::subrect);

    const std::int64_t a = boundvalue(size, first);
    const std::int64_t b = boundvalue(size, second);
    // With '-' the second number is an end; with '+' it is a length.
    const std::int64_t length = *separator == '-' ? b - a : b;
    const std::int64_t rest = size - a - length;
    // A zero or negative length, as in "300-100" or "5+0", is refused. So is a bound running past
    // the end, such as "700+100" at size 768.
    if (a < 0 || length <= 0 || rest < 0)
        report(ErrorCode::subrect);

    // The mask clears the low bits, so the alignment must be a power of two: 4, 8 or 16 in the
    // drivers.
    const std::int64_t mask = ~static_cast<std::int64_t>(alignment - 1);
    Bound bound{};
    bound.regionstart = static_cast<std::int32_t>(a & mask);
    // The region covers the aligned start up to the aligned end. The end is the size minus the
    // rest rounded down, so it rounds up. The cut then lies inside the region.
    bound.regionlength = static_cast<std::int32_t>((size - (a & mask)) - (rest & mask));
    bound.cutoffset = static_cast<std::int32_t>(a - (a & mask));
    bound.cutlength = static_cast<std::int32_t>(length);
    return bound;
}

// Resets every field, so a geometry reused for another thumbnail loses the changes made to it.
// Without -S the region is the whole picture and the cut fields keep their zero values. The
// horizontal bound applies to width and the vertical bound to height.
void makegeometry(ImageGeometry& geometry, int width, int height, int alignment)
{
    geometry = ImageGeometry{};
    geometry.fullwidth = width;
    geometry.fullheight = height;
    if (!settings.subrecthori) {
        geometry.regionwidth = width;
        geometry.regionheight = height;
        return;
    }
    const Bound hori = parsebound(settings.subrecthori, width, alignment);
    const Bound vert = parsebound(settings.subrectvert, height, alignment);
    geometry.regionx = hori.regionstart;
    geometry.regionwidth = hori.regionlength;
    geometry.cutx = hori.cutoffset;
    geometry.cutwidth = hori.cutlength;
    geometry.regiony = vert.regionstart;
    geometry.regionheight = vert.regionlength;
    geometry.cuty = vert.cutoffset;
    geometry.cutheight = vert.cutlength;
}

// ========================================================= positioning

namespace {

// Reads and discards `count` bytes of standard input in chunks of at most
// one sector. Returns false when the input ended or failed first.
bool discardinput(std::int64_t count)
{
    while (count > 0) {
        // Chunks are at most one sector, so each fits in sectorbuffer.
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, sectorsize));
        // The position is counted before the read. After a short read it is already past the bytes
        // that never arrived.
        fileposition += static_cast<std::int64_t>(chunk);
        count -= static_cast<std::int64_t>(chunk);
        std::size_t done = 0;
        // fread on a pipe may return fewer bytes than asked for, so each chunk is read until it is
        // complete or the input ends.
        while (done < chunk) {
            const std::size_t got = std::fread(sectorbuffer + done, 1, chunk - done, inputstream);
            if (got == 0)
                return false;
            done += got;
        }
    }
    return true;
}

}  // namespace

// Moves to the start of a sector, forward only: a target before the current position is an
// internal error even on a seekable file. Drivers must therefore visit sectors in increasing
// order, which keeps them working on standard input. Sector 96 means byte 96 * sectorsize.
void seeksector(std::int64_t sector)
{
    const std::int64_t target = sector * sectorsize;
    if (target < fileposition)
        report(ErrorCode::internal);
    if (target == fileposition)
        return;
    if (settings.inputisstdin) {
        if (!discardinput(target - fileposition))
            report(ErrorCode::reading);
        // After a successful discard the position must match the target exactly.
        if (fileposition != target)
            report(ErrorCode::internal);
        return;
    }
    // For a file, the tracked position is set before the seek. A failed seek ends the run anyway.
    fileposition = target;
    if (fseeko(inputstream, static_cast<off_t>(target), SEEK_SET) != 0)
        report(ErrorCode::reading);
}

// Skips forward by bytes rather than sectors. It returns 1 on failure instead of reporting,
// leaving the decision to the caller. A count of 0 touches nothing, and a negative count is an
// internal error.
int skipbytes(std::int64_t count)
{
    if (count == 0)
        return 0;
    if (count < 0)
        report(ErrorCode::internal);
    if (settings.inputisstdin)
        return discardinput(count) ? 0 : 1;
    fileposition += count;
    return fseeko(inputstream, static_cast<off_t>(count), SEEK_CUR) == 0 ? 0 : 1;
}

// Returns 1 when all count bytes arrived and 0 when the input ended first; a count of 0 gives 1.
// The position is advanced by the full count up front, even when the read then fails.
int readbytes(unsigned char* buffer, std::int64_t count)
{
    if (count < 0)
        report(ErrorCode::internal);
    fileposition += count;
    std::int64_t done = 0;
    while (done < count) {
        const std::size_t got =
            std::fread(buffer + done, 1, static_cast<std::size_t>(count - done), inputstream);
        if (got == 0)
            return 0;
        done += static_cast<std::int64_t>(got);
    }
    return 1;
}

namespace {

// Orientation from the low two bits of a header or attribute byte.
int orientationofbyte(unsigned char byte)
{
    // The low two bits select the entry. 0 is none, 1 left, 2 head and 3 right, so a byte 0x07
    // gives right.
    static const int orientations[4] = {orientnone, orientleft, orienthead, orientright};
    return orientations[byte & 3];
}

constexpr int orientationoffset = 1538;

}  // namespace

// Reads sector 1 only under -i or automatic orientation. With an explicit orientation and no -i
// the input is not touched here. It runs before any driver, so its forward seek to sector 1 comes
// first.
void readheader()
{
    if (settings.headerinfo || settings.orientation == orientauto) {
        seeksector(1);
        if (!readbytes(sectorbuffer, sectorsize))
            report(ErrorCode::reading);
    }
    // Automatic orientation is replaced by the one the header byte names. Drivers never see
    // orientauto here, though the overview header still does.
    if (settings.orientation == orientauto)
        settings.orientation = orientationofbyte(sectorbuffer[orientationoffset]);
    if (settings.headerinfo)
        printheader();
}

// Relies on sectorbuffer still holding sector 1, which is why readheader calls it right after
// reading. strnlen bounds each field, so a field without a terminating zero prints at most its
// length.
void printheader()
{
    static const struct {
        const char* label;
        int offset;
        int length;
    } fields[] = {
        {"Id1", 0, 8}, {"Id2", 22, 20}, {"Id3", 42, 68}, {"Id4", 112, 20}, {"Id5", 165, 64},
    };
    for (const auto& field : fields) {
        const char* start = reinterpret_cast<const char*>(sectorbuffer) + field.offset;
        const std::size_t length = strnlen(start, static_cast<std::size_t>(field.length));
        const std::string text(start, length);
        std::fprintf(stderr, "%s: %s \n", field.label, text.c_str());
    }
}

// ====================================================== output, -pos

void openoutput()
{
    // No output path means standard output. A file that cannot be created is a write error.
    if (!settings.outputpath) {
        outputstream = stdout;
        return;
    }
    outputstream = std::fopen(settings.outputpath, "wb");
    if (!outputstream)
        report(ErrorCode::writing);
}

void printposition(int sector)
{
    // The offset is computed in int and printed in decimal and hexadecimal, followed by the sector
    // number.
    const int offset = sector * sectorsize;
    std::fprintf(stderr, "File-Offset: %8d = %8x (hex) = %d (sec)\n", offset,
                 static_cast<unsigned>(offset), sector);
}

// ========================================================== main flow

void resetstate()
{
    // Puts back every global, including the Huffman tables declared elsewhere, so one process can
    // run filmscanmain again from a clean state.
    settings = Settings{};
    inputstream = nullptr;
    outputstream = nullptr;
    fileposition = 0;
    std::memset(sectorbuffer, 0, sizeof sectorbuffer);
    lumaplane = Plane{};
    chroma1plane = Plane{};
    chroma2plane = Plane{};
    luma = &lumaplane;
    chroma1 = &chroma1plane;
    chroma2 = &chroma2plane;
    for (HuffmanTable& table : huffmantables)
        table = HuffmanTable{};
}

namespace {

void opentheinput()
{
    // Standard input is recorded both in the path text and in inputisstdin. The seek and close
    // functions test inputisstdin.
    if (std::strcmp(settings.inputpath, "-") == 0) {
        settings.inputpath = "<stdin>";
        settings.inputisstdin = 1;
        inputstream = stdin;
        // 64Base needs a real path, because extensiondir derives the 64Base directory from the
        // input path.
        if (settings.resolution == res64base)
            report(ErrorCode::open);
        return;
    }
    inputstream = std::fopen(settings.inputpath, "rb");
    if (!inputstream)
        report(ErrorCode::open);
}

void rundriver()
{
    // Each case hands its driver the picture size as width then height, and the sectors to read.
    // Base/16 is read after sector 3, and its overskip chroma after sector 22, where the Base/4
    // picture is read. Base/4 in turn takes its chroma after sector 95, where the Base picture is
    // read. Overview thumbnails start at sector 5, 18 sectors apart.
    switch (settings.resolution) {
    case resbase16:
        extractsubbase(192, 128, 3, 22);
        break;
    case resbase4:
        extractsubbase(384, 256, 22, 95);
        break;
    case resbase:
        extractbase(768, 512, 95);
        break;
    case res4base:
        extract4base(1536, 1024);
        break;
    case res16base:
        extract16base(3072, 2048);
        break;
    case res64base:
        extract64base(6144, 4096);
        break;
    case resoverview:
        extractoverview(192, 128, 5, 18);
        break;
    case rescontact:
        extractcontact(192, 128, 5, 18);
        break;
    default:
        report(ErrorCode::internal);
    }
}

}  // namespace

int filmscanmain(int argc, char* argv[])
{
    try {
        resetstate();
        // The library call gets argc by address and runs before parseoptions, which sees argc and
        // argv as the library leaves them.
        ppm_init(&argc, argv);
        parseoptions(argc, argv);
        applydefaults();
        checkoptions();
        opentheinput();
        // Position accounting starts at the beginning of the opened input.
        fileposition = 0;
        // Overview and contact read sector 0 themselves. After readheader's move to sector 1 that
        // would be a backward seek, which seeksector refuses.
        if (settings.resolution != resoverview && settings.resolution != rescontact)
            readheader();
        luma = &lumaplane;
        // Null chroma marks monochrome output for allocation, decoding, conversion and writing
        // alike.
        chroma1 = settings.monochrome ? nullptr : &chroma1plane;
        chroma2 = settings.monochrome ? nullptr : &chroma2plane;
        rundriver();
        // The output is finished only after a complete picture. If finishing fails, report reaches
        // failexit, whose second finishoutput finds the stream already cleared.
        closeinput();
        // A PostScript output that cannot be completed (a full disk, a
        // closed pipe) is a failed run, not a finished one.
        if (!finishoutput())
            report(ErrorCode::writing);
        return 0;
    } catch (const FilmscanExit& exit) {
        // Every failure reported through failexit returns status 9 here.
        return exit.status;
    } catch (...) {
        // An exit of the library through a hook installed by a test or a
        // fuzzer. The output may be half-closed inside the library and is
        // left alone; the input is ours to close.
        closeinput();
        throw;
    }
}

// ============================================================= drivers

namespace {

// Allocates the luma plane and, for colour output, both chroma planes.
void allocateplanes(std::uint32_t width, std::uint32_t height, std::uint32_t chromawidth,
                    std::uint32_t chromaheight)
{
    // Both chroma planes are allocated only when chroma1 is set. In monochrome output the two
    // pointers are null together.
    planealloc(luma, width, height);
    if (chroma1) {
        planealloc(chroma1, chromawidth, chromaheight);
        planealloc(chroma2, chromawidth, chromaheight);
    }
}

// Allocates the planes at the geometry's region size, chroma `chromascale`
// times larger in each direction.
void allocateregionplanes(const ImageGeometry& geometry, std::uint32_t chromascale = 1)
{
    const auto width = static_cast<std::uint32_t>(geometry.regionwidth);
    const auto height = static_cast<std::uint32_t>(geometry.regionheight);
    // A chromascale of 2 is used only by extractbase under -x, where chroma is built at twice the
    // luma size.
    allocateplanes(width, height, chromascale * width, chromascale * height);
}

// Applies one interpolate step to each chroma plane, and does nothing in monochrome output.
void interpolatechroma()
{
    if (chroma1) {
        interpolate(chroma1);
        interpolate(chroma2);
    }
}

// The last steps of every single-picture driver.
void convertandwrite(ImageGeometry& geometry)
{
    // Conversion comes before the output is opened, so the output file is created only after the
    // whole picture has been decoded. An earlier failure leaves no file behind.
    colconvert(geometry, luma, chroma1, chroma2);
    openoutput();
    writepicture(outputstream, geometry, luma, chroma1, chroma2, settings.orientation);
}

void readsector()
{
    // A short read of the sector ends the run.
    if (!readbytes(sectorbuffer, sectorsize))
        report(ErrorCode::reading);
}

// Positions the input on the chroma residuals of the 16Base section that
// starts at sector `section`, with its three Huffman tables loaded.
void locate16basetables(std::int64_t section)
{
    // The 16-bit big-endian value at bytes 2 and 3 of the section's sector 10 is the sector offset
    // of the chroma residuals from the section start. It must point past sector 12 and the tables
    // read there, or the final seek goes backwards and is an internal error.
    seeksector(section + 10);
    readsector();
    const int chromaoffset = bigendian16(sectorbuffer + 2);
    seeksector(section + 12);
    readhqt(3);
    seeksector(section + chromaoffset);
}

// The 16Base section starts on the sector after the 4Base residuals.
std::int64_t sectionafter4base()
{
    // The 4Base luma residuals must end exactly on a sector boundary. A position of 100 *
    // sectorsize gives section 100; anything in between is a file-position error.
    if (fileposition % sectorsize != 0)
        report(ErrorCode::fileposition);
    return fileposition / sectorsize;
}

// Under -d the picture built so far is replaced by constant YCC values before the next residuals
// are added, so the output shows those residuals alone. The contact sheet background uses the same
// three values.
void fillneutral()
{
    planefill(luma, 128);
    if (chroma1) {
        planefill(chroma1, 156);
        planefill(chroma2, 137);
    }
}

// Sector numbers of the image pack as the drivers use them. Every driver reads them in increasing
// order: the Base picture after 96, the 4Base table at 388, its residuals from 389.
constexpr int base4section = 384;
constexpr int base4huffman = 388;
constexpr int base4residuals = 389;
constexpr int basepicture = 96;

}  // namespace

// Reads one of the two smallest pictures, with region alignment 4. -pos prints the offset of
// basesector, though the picture itself is read from the sector after it.
void extractsubbase(int width, int height, int basesector, int nextsector)
{
    ImageGeometry geometry;
    makegeometry(geometry, width, height, 4);
    allocateregionplanes(geometry);
    if (settings.showpos)
        printposition(basesector);
    seeksector(basesector + 1);
    if (!settings.overskip) {
        report(readplain(geometry, 1, luma, chroma1, chroma2));
        interpolatechroma();
    } else {
        // The next larger picture's chroma has exactly this picture's luma size.
        report(readplain(geometry, 1, luma, nullptr, nullptr));
        // nextsector must lie beyond basesector for this forward seek. The pairs (3, 22) and (22,
        // 95) in rundriver satisfy that.
        seeksector(nextsector + 1);
        report(readplain(geometry, 2, nullptr, chroma1, chroma2));
    }
    convertandwrite(geometry);
}

// Without -x, the Base picture is read and its chroma interpolated once. With -x, chroma starts at
// twice the region size: two interpolate steps each, then the 16Base chroma residuals are added
// with step 4, then halve returns the planes to the region size.
void extractbase(int width, int height, int basesector)
{
    ImageGeometry geometry;
    makegeometry(geometry, width, height, 4);
    if (settings.showpos)
        printposition(basesector);
    seeksector(basesector + 1);
    if (!settings.overskip) {
        allocateregionplanes(geometry);
        report(readplain(geometry, 1, luma, chroma1, chroma2));
        interpolatechroma();
    } else {
        // Chroma is built at twice the size from the 16Base chroma residuals
        // and halved back.
        allocateregionplanes(geometry, 2);
        report(readplain(geometry, 1, luma, chroma1, chroma2));
        interpolate(chroma1);
        interpolate(chroma2);
        interpolate(chroma1);
        interpolate(chroma2);
        // find16base, declared in drivers.h, finds the section start from the 4Base section's
        // pointer. The Huffman tables and residuals are then read from that section.
        locate16basetables(find16base());
        decode(geometry, 4, nullptr, chroma1, chroma2, 1);
        halve(chroma1);
        halve(chroma2);
    }
    convertandwrite(geometry);
}

// Builds 4Base from the Base picture read with step -2: luma gets one interpolate step and chroma
// two. The 4Base luma residuals are then added from sector 389 using the table at 388. Under -x,
// the 16Base chroma residuals follow, from the section that starts where the luma residuals end.
void extract4base(int width, int height)
{
    ImageGeometry geometry;
    makegeometry(geometry, width, height, 4);
    allocateregionplanes(geometry);
    if (settings.showpos)
        printposition(base4section);
    seeksector(basepicture);
    report(readplain(geometry, -2, luma, chroma1, chroma2));
    interpolate(luma);
    if (chroma1) {
        interpolate(chroma1);
        interpolate(chroma1);
        interpolate(chroma2);
        interpolate(chroma2);
    }
    if (!settings.overskip && settings.differential)
        fillneutral();
    seeksector(base4huffman);
    readhqt(1);
    seeksector(base4residuals);
    decode(geometry, 1, luma, nullptr, nullptr, 0);
    if (settings.overskip) {
        locate16basetables(sectionafter4base());
        decode(geometry, 2, nullptr, chroma1, chroma2, 1);
    }
    convertandwrite(geometry);
}

// Shared by 16Base and 64Base. It builds 4Base luma as extract4base does, interpolates luma once
// more, then adds the 16Base luma and chroma residuals. The 16Base tables sit at the section's
// sector 12 and its residuals start at sector 14. The section is the one that follows the 4Base
// residuals.
void extracthigh(ImageGeometry& geometry, int width, int height, int alignment, int plainstep,
                 int step4base, int step16base)
{
    makegeometry(geometry, width, height, alignment);
    allocateregionplanes(geometry);
    seeksector(basepicture);
    report(readplain(geometry, plainstep, luma, chroma1, chroma2));
    interpolate(luma);
    if (chroma1) {
        interpolate(chroma1);
        interpolate(chroma1);
        interpolate(chroma2);
        interpolate(chroma2);
    }
    seeksector(base4huffman);
    readhqt(1);
    seeksector(base4residuals);
    decode(geometry, step4base, luma, nullptr, nullptr, 0);
    interpolate(luma);
    // Under -d the fill erases everything built so far, so only the 16Base residuals and, for
    // 64Base, the 64Base ones reach the output.
    if (settings.differential)
        fillneutral();
    const std::int64_t section = sectionafter4base();
    seeksector(section + 12);
    readhqt(3);
    seeksector(section + 14);
    decode(geometry, step16base, luma, chroma1, chroma2, 0);
}

// 16Base uses alignment 8. Chroma gets one more interpolate step after its residuals, while luma
// is already at full size.
void extract16base(int width, int height)
{
    ImageGeometry geometry;
    extracthigh(geometry, width, height, 8, -4, -2, 1);
    interpolatechroma();
    convertandwrite(geometry);
}

// ================================================= overview and contact

namespace {

// Only the attribute bytes that fit in the header sector after byte 12 exist.
constexpr int maxthumbnails = sectorsize - 12;

// The header sector of an overview file. Its thumbnail count is the big-endian 16-bit value at
// bytes 10 and 11, and thumbnail i has its attribute byte at 12 + i.
struct OverviewHeader {
    unsigned char bytes[sectorsize];
    int count() const { return bigendian16(bytes + 10); }
    // The orientation option in force, else the thumbnail's attribute byte.
    int orientation(int thumbnail) const
    {
        if (settings.orientation != orientauto)
            return settings.orientation;
        return orientationofbyte(bytes[12 + thumbnail]);
    }
};

void readoverviewheader(OverviewHeader& header)
{
    // The overview header is sector 0, which is why filmscanmain skips readheader in this mode.
    seeksector(0);
    if (!readbytes(header.bytes, sectorsize))
        report(ErrorCode::reading);
    // A count the header cannot hold ends the run with its own message and status 9, before any
    // attribute byte outside the sector is read.
    if (header.count() > maxthumbnails) {
        char message[128];
        std::snprintf(message, sizeof message,
                      "Overview file lists %d thumbnails, more than the %d it can hold.\n",
                      header.count(), maxthumbnails);
        failwith(message);
    }
}

void resetplanestart(Plane* plane)
{
    // Points the plane's data back at the start of its allocation, which cropping or shrinking of
    // the previous thumbnail may have moved.
    if (plane)
        plane->data = plane->base;
}

}  // namespace

// Writes one file per thumbnail, named by the output path plus a four-digit number from 1, so
// "thumb" gives thumb0001, thumb0002 and so on. Thumbnail i is read after sector firstsector +
// sectorsperthumbnail * i: with rundriver's 5 and 18, thumbnail 2 starts at 41.
void extractoverview(int width, int height, int firstsector, int sectorsperthumbnail)
{
    ImageGeometry geometry;
    makegeometry(geometry, width, height, 4);
    allocateregionplanes(geometry);
    OverviewHeader header;
    readoverviewheader(header);

    for (int thumbnail = 0; thumbnail < header.count(); ++thumbnail) {
        // Undo what cropping or shrinking did to the previous thumbnail.
        makegeometry(geometry, width, height, 4);
        resetplanestart(luma);
        resetplanestart(chroma1);
        resetplanestart(chroma2);

        seeksector(firstsector + static_cast<std::int64_t>(sectorsperthumbnail) * thumbnail);
        const ErrorCode result = readplain(geometry, 1, luma, chroma1, chroma2);
        // A read error is taken as the end of the file's thumbnails and ends the run quietly. Any
        // other decoder error still stops it.
        if (result == ErrorCode::reading)
            return;  // the thumbnails present have been written
        report(result);
        interpolatechroma();
        colconvert(geometry, luma, chroma1, chroma2);

        const std::string name =
            std::string(settings.outputpath) + [&] {
                char number[16];
                std::snprintf(number, sizeof number, "%04d", thumbnail + 1);
                return std::string(number);
            }();
        // Each thumbnail gets its own file, so openoutput is not used.
        outputstream = std::fopen(name.c_str(), "wb");
        if (!outputstream)
            report(ErrorCode::writing);
        writepicture(outputstream, geometry, luma, chroma1, chroma2,
                     header.orientation(thumbnail));
        // The PostScript writers leave the file open; the PPM and PGM
        // writers have closed it already.
        if (!finishoutput())
            report(ErrorCode::writing);
    }
}

// Pastes every thumbnail into one sheet of the given number of columns. With 12 thumbnails in 5
// columns, rows is (12 + 4) / 5 = 3. With a 192 by 128 thumbnail and orientation none, the sheet
// is 960 by 384; thumbnail 7 lands at left 192 * 2 = 384, top 128 * 1 = 128.
void extractcontact(int width, int height, int firstsector, int sectorsperthumbnail)
{
    OverviewHeader header;
    readoverviewheader(header);
    const int count = header.count();
    // A sheet with no cells is refused. checkoptions guarantees at least one column, so the row
    // count never divides by zero.
    if (count == 0)
        failwith("Overview file holds no thumbnails: no contact sheet written.\n");
    const int columns = settings.sheetwidth;
    const int rows = (count + columns - 1) / columns;

    // With automatic orientation, each thumbnail may turn either way, so cells are square at the
    // larger side. A fixed orientation keeps or swaps the sides.
    int cellwidth = std::max(width, height);
    int cellheight = cellwidth;
    if (settings.orientation == orientnone || settings.orientation == orienthead) {
        cellwidth = width;
        cellheight = height;
    } else if (settings.orientation == orientright || settings.orientation == orientleft) {
        cellwidth = height;
        cellheight = width;
    }
    const int sheetwidth = columns * cellwidth;
    const int sheetheight = rows * cellheight;

    ImageGeometry sheetgeometry;
    ImageGeometry thumbgeometry;
    makegeometry(sheetgeometry, sheetwidth, sheetheight, 4);
    makegeometry(thumbgeometry, width, height, 4);
    allocateregionplanes(thumbgeometry);

    // The sheet background is neutral grey in YCC, where the thumbnails are
    // pasted.
    Plane sheetluma;
    Plane sheetchroma1;
    Plane sheetchroma2;
    const bool colour = chroma1 != nullptr;
    // All sheet planes are full sheet size, since each thumbnail's chroma is interpolated to full
    // size before pasting. In monochrome output only luma exists.
    Plane* const sheet[3] = {&sheetluma, colour ? &sheetchroma1 : nullptr,
                             colour ? &sheetchroma2 : nullptr};
    const std::uint8_t background[3] = {128, 156, 137};
    for (int k = 0; k < 3; ++k) {
        if (!sheet[k])
            continue;
        planealloc(sheet[k], static_cast<std::uint32_t>(sheetwidth),
                   static_cast<std::uint32_t>(sheetheight));
        sheet[k]->width = static_cast<std::uint32_t>(sheetwidth);
        sheet[k]->height = static_cast<std::uint32_t>(sheetheight);
        planefill(sheet[k], background[k]);
    }
    Plane* const thumbnailplanes[3] = {luma, chroma1, chroma2};

    for (int thumbnail = 0; thumbnail < count; ++thumbnail) {
        seeksector(firstsector + static_cast<std::int64_t>(sectorsperthumbnail) * thumbnail);
        // The same thumbnail planes and geometry serve every thumbnail. Unlike in overview mode,
        // the geometry is not rebuilt between them.
        const ErrorCode result = readplain(thumbgeometry, 1, luma, chroma1, chroma2);
        // After a read error, the sheet written so far is still converted and written, with the
        // empty cells left as background.
        if (result == ErrorCode::reading)
            break;  // the cells left are background
        report(result);
        interpolatechroma();
        const auto left = static_cast<std::uint32_t>(cellwidth * (thumbnail % columns));
        const auto top = static_cast<std::uint32_t>(cellheight * (thumbnail / columns));
        for (int k = 0; k < 3; ++k)
            if (sheet[k])
                planepaste(sheet[k], left, static_cast<std::uint32_t>(cellwidth), top,
                           static_cast<std::uint32_t>(cellheight), thumbnailplanes[k],
                           header.orientation(thumbnail));
    }

    // The sheet is converted once as a whole. The -C orientation then turns the complete sheet,
    // while each thumbnail's own orientation was applied when it was pasted.
    colconvert(sheetgeometry, sheet[0], sheet[1], sheet[2]);
    openoutput();
    writepicture(outputstream, sheetgeometry, sheet[0], sheet[1], sheet[2],
                 settings.sheetorientation);
}

// ============================================================ 64Base

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Layout of the 64Base information file. The header is 60 bytes; the 32-bit big-endian values at
// 44, 48 and 56 hold the offsets of the channel list, the file list and the Huffman block.
// Descriptors are 22 bytes each, file list entries 16 bytes with names of up to 12 characters, and
// row table entries 24 bytes.
constexpr int infoheadersize = 60;
constexpr int channellistoffset = 44;
constexpr int filelistoffset = 48;
constexpr int huffmanblockoffset = 56;
constexpr int descriptorsize = 22;
constexpr int filelistentrysize = 16;
constexpr int filenamelength = 12;
constexpr int rowtableentrysize = 24;
constexpr int maxchannels = 3;
constexpr int maxextensionfiles = 10;

// Positions the information file at `offset` and reads `count` bytes; any
// failure is a read error.
void readinfo(std::FILE* info, std::int64_t offset, unsigned char* buffer, std::size_t count)
{
    if (fseeko(info, static_cast<off_t>(offset), SEEK_SET) != 0)
        report(ErrorCode::reading);
    if (std::fread(buffer, 1, count, info) != count)
        report(ErrorCode::reading);
}

// A count of the information file: 1 to `limit`, and for colour output at
// least 3.
int readcount(std::FILE* info, std::int64_t offset, int limit)
{
    // A big-endian 16-bit count. Out-of-range values are a sequence error, so the fixed arrays in
    // read64base are never overrun.
    unsigned char bytes[2];
    readinfo(info, offset, bytes, sizeof bytes);
    const int count = static_cast<int>(bigendian16(bytes));
    if (count < 1 || count > limit || (!settings.monochrome && count < 3))
        report(ErrorCode::sequence);
    return count;
}

// The names in the file list come from the disc: a name that could leave
// the extension directory is refused before it reaches the file system.
bool safefilename(const std::string& name)
{
    // Rejects an empty name, "." and "..", and any name containing a slash or backslash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

void parsechanneldescriptor(ChannelDescriptor& descriptor)
{
    // Bytes 8 and 9 give basecolumn, 10 to 13 segmentlength, and 14 to 17 the offset of the
    // channel's row table. All three are big-endian.
    const unsigned char* raw = descriptor.raw;
    descriptor.basecolumn = bigendian16(raw + 8);
    descriptor.segmentlength = bigendian32(raw + 10);
    descriptor.rowtable = bigendian32(raw + 14);
}

std::string extensiondir()
{
    // "/disc/images/img0001.pcd" gives "/disc/images/../ipe/img0001/64base". A path without a
    // slash gives "../ipe/img0001/64base". The name is cut at its first dot, so "a.b.pcd" gives
    // "a".
    const std::string input = settings.inputpath;
    const std::size_t slash = input.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : input.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    return directory + "../ipe/" + name + "/64base";
}

// Adds the 64Base residuals of the region to the planes. Every failure leaves through an exception
// caught in filmscanmain, so the unique_ptr owners close the information file and each opened
// extension file on errors as well.
void read64base(const ImageGeometry& geometry, int fullheight)
{
    const std::string directory = extensiondir();
    const OwnedFile info(std::fopen(findpath(directory + "/info.ic").c_str(), "rb"));
    if (!info)
        report(ErrorCode::open);

    unsigned char header[infoheadersize];
    if (std::fread(header, 1, sizeof header, info.get()) != sizeof header)
        report(ErrorCode::reading);

    const int channels =
        readcount(info.get(), bigendian32(header + channellistoffset), maxchannels);
    unsigned char descriptorbytes[maxchannels * descriptorsize];
    if (std::fread(descriptorbytes, descriptorsize, static_cast<std::size_t>(channels),
                   info.get()) != static_cast<std::size_t>(channels))
        report(ErrorCode::reading);
    ChannelDescriptor descriptors[maxchannels];
    for (int k = 0; k < channels; ++k) {
        std::memcpy(descriptors[k].raw, descriptorbytes + k * descriptorsize, descriptorsize);
        parsechanneldescriptor(descriptors[k]);
    }

    const int files =
        readcount(info.get(), bigendian32(header + filelistoffset), maxextensionfiles);
    unsigned char filelist[maxextensionfiles * filelistentrysize];
    if (std::fread(filelist, filelistentrysize, static_cast<std::size_t>(files), info.get()) !=
        static_cast<std::size_t>(files))
        report(ErrorCode::reading);
    std::vector<std::string> filenames;
    for (int f = 0; f < files; ++f) {
        const char* entry = reinterpret_cast<const char*>(filelist + f * filelistentrysize);
        // A name fills at most 12 bytes of its entry and ends earlier at a zero byte. It is folded
        // to lowercase before the check and the open.
        std::string name(entry, strnlen(entry, filenamelength));
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!safefilename(name))
            report(ErrorCode::open);
        filenames.push_back(name);
    }

    const auto huffmanblock = static_cast<off_t>(bigendian32(header + huffmanblockoffset));
    if (fseeko(info.get(), huffmanblock, SEEK_SET) != 0)
        report(ErrorCode::reading);
    // Up to one sector of the Huffman block goes into sectorbuffer. Four bytes or fewer is a read
    // error, and readhqtx is told how many bytes arrived.
    const std::size_t tablebytes = std::fread(sectorbuffer, 1, sectorsize, info.get());
    if (tablebytes <= 4)
        report(ErrorCode::reading);
    // Monochrome output decodes only luma even when the file lists three channels. Colour output
    // needs at least three, which readcount enforces.
    const int channelsdecoded = settings.monochrome ? 1 : 3;
    readhqtx(channelsdecoded, static_cast<int>(tablebytes));

    Plane* const planes[3] = {luma, chroma1, chroma2};
    for (int k = 0; k < channelsdecoded; ++k) {
        // The rows of the region and the row after it, which names the last
        // file that holds data of the region.
        int first = geometry.regiony;
        int last = geometry.regiony + geometry.regionheight;
        int rows = fullheight;
        if (k > 0) {
            first = geometry.regiony / 2;
            last = (geometry.regiony + geometry.regionheight + 1) / 2;
            rows = fullheight / 2;
        }
        last = std::min(last, rows - 1);

        const std::int64_t table = descriptors[k].rowtable;
        unsigned char firstentry[6];
        unsigned char lastentry[6];
        readinfo(info.get(), table + std::int64_t{rowtableentrysize} * first, firstentry, 6);
        readinfo(info.get(), table + std::int64_t{rowtableentrysize} * last, lastentry, 6);
        // Each row table entry starts with a 16-bit file index and a 32-bit byte offset in that
        // file. Only the first row's offset is used, to position the first file.
        const int firstfile = static_cast<int>(bigendian16(firstentry));
        const std::uint32_t startoffset = bigendian32(firstentry + 2);
        const int lastfile = static_cast<int>(bigendian16(lastentry));
        if (firstfile >= files || lastfile >= files || lastfile < firstfile)
            report(ErrorCode::sequence);

        std::vector<OwnedFile> opened;
        std::vector<std::FILE*> filelistopen;
        // Only the files from the first row's to the last row's are opened. The list ends with a
        // null pointer, which is how decodex sees its end.
        for (int f = firstfile; f <= lastfile; ++f) {
            const std::string path = directory + "/" + filenames[static_cast<std::size_t>(f)];
            opened.emplace_back(std::fopen(findpath(path).c_str(), "rb"));
            if (!opened.back())
                report(ErrorCode::open);
            filelistopen.push_back(opened.back().get());
        }
        filelistopen.push_back(nullptr);

        // A start beyond the end of the file is a read error.
        std::FILE* firststream = filelistopen.front();
        const auto start = static_cast<off_t>(startoffset);
        // The end of the file is measured first, so a start past it fails here rather than in the
        // decoder.
        if (fseeko(firststream, 0, SEEK_END) != 0 || ftello(firststream) < start ||
            fseeko(firststream, start, SEEK_SET) != 0)
            report(ErrorCode::reading);

        // Luma is decoded with step 1 and each chroma plane with -2.
        decodex(filelistopen.data(), k, descriptors[k], geometry, k == 0 ? 1 : -2, planes[k], 1);
    }
}

// 64Base uses alignment 16 and builds 16Base first. Luma and chroma each get one interpolate step
// before the 64Base residuals, and chroma one more after them. The full height 4096 passed on
// makes the chroma row tables 2048 rows long.
void extract64base(int width, int height)
{
    ImageGeometry geometry;
    extracthigh(geometry, width, height, 16, -8, -4, -2);
    interpolate(luma);
    interpolatechroma();
    read64base(geometry, height);
    interpolatechroma();
    convertandwrite(geometry);
}
