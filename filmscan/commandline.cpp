// The command line: the table of option words, their values into the
// settings, the defaults of what was not given and the checks of options that
// do not go together. Everything here fails with ErrorCode::arguments or
// ErrorCode::options (or a bad -S, ErrorCode::subrect, later in the drivers).
#include "commandline.h"

#include "orientation.h"
#include "paper.h"
#include "reporter.h"
#include "settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Flag and choice options take no argument word; a number option takes the next argument, and -S
// and -C each take the next two.
enum class OptionKind {
    flag,          // sets its setting to 1; an error if already set
    choice,        // sets an enumerated setting; an error if it has a value
    number,        // one "%lf" value
    subrectangle,  // -S h v
    contact,       // -C d s
};

// What a number option does after its value has been scanned.
enum class NumberTarget { left, bottom, width, height, dpi, factor };

// One row of the option table. Fields a kind does not use hold nullptr, 0 or nonumber. For flag
// and choice options, `value` is stored through the member pointer `setting` into the global
// settings.
struct OptionWord {
    const char* word;
    OptionKind kind;
    int Settings::*setting;  // flag and choice options
    int value;               // choice options
    NumberTarget target;     // number options
};

// `target` is read only for number options, so which enumerator fills the other rows does not
// matter.
constexpr NumberTarget nonumber = NumberTarget::left;  // options without a number

// Searched from the top with an exact, case-sensitive strcmp, so upper and lower spellings are
// separate rows, and several words share a value. Because flags and choices are refused once their
// setting is nonzero, "-ppm -pgm" fails like "-ppm -ppm", provided the first value stored is
// nonzero.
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
    // The value starts at 0.0 so that it is defined even when the scan reads nothing. "12.5cm"
    // yields 12.5.
    double value = 0.0;
    if (std::sscanf(text, "%lf", &value) != 1)
        report(ErrorCode::arguments);
    return value;
}

// A decimal integer as "%d" reads it. A value beyond the int range is held
// at the nearest end of the range rather than left undefined.
int scaninteger(const char* text)
{
    // Base 10 with end checking: strtoll skips leading white space, and `end == text` means no
    // digit was read, as in "" or "x". "12x" yields 12, and "5000000000" is clamped to INT_MAX, as
    // is strtoll's own LLONG_MAX on overflow.
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text)
        report(ErrorCode::arguments);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Number options are not checked for repetition, so a later -pl, -dpi and so on overwrites the
// earlier value. The *given flags set here are what checkoptions tests.
void setnumber(NumberTarget target, const char* text)
{
    switch (target) {
    case NumberTarget::left:
        settings.paper.left = scannumber(text);
        break;
    case NumberTarget::bottom:
        settings.paper.bottom = scannumber(text);
        break;
    case NumberTarget::width:
        settings.paper.sizegiven = true;
        settings.paper.width = scannumber(text);
        break;
    case NumberTarget::height:
        settings.paper.sizegiven = true;
        settings.paper.height = scannumber(text);
        break;
    case NumberTarget::dpi:
        settings.paper.dpigiven = true;
        settings.paper.dpihori = scannumber(text);
        // Written as a negated comparison so that a NaN value, which %lf can scan and which fails
        // every comparison, is refused along with zero and negatives.
        if (!(settings.paper.dpihori > 0.0))
            report(ErrorCode::options);
        // A single -dpi value sets both the horizontal and the vertical resolution.
        settings.paper.dpivert = settings.paper.dpihori;
        break;
    case NumberTarget::factor:
        settings.paper.factorgiven = true;
        settings.paper.ditherfactor = scannumber(text);
        // The accepted factor range is above 0 and at most 1000, so -fak 0 and -fak 1000.5 both
        // fail.
        if (!(settings.paper.ditherfactor > 0.0 && settings.paper.ditherfactor <= 1000.0))
            report(ErrorCode::options);
        break;
    }
}

// Maps the second -C argument to an orientation. Only n, r, l and h are accepted here; "a" (auto),
// valid as an option word, is refused for the sheet.
int sheetorientationof(const char* text)
{
    static const struct {
        const char* word;
        int orientation;
    } words[] = {{"n", orientnone}, {"r", orientright}, {"l", orientleft}, {"h", orienthead}};
    for (const auto& entry : words)
        if (std::strcmp(text, entry.word) == 0)
            return entry.orientation;
    report(ErrorCode::arguments);
    return orientunset;
}

}  // namespace

// Options must all come before the paths: scanning stops at the first argument that does not start
// with '-' or is just "-". After that come the input path and an optional output path. `remaining`
// counts the unread arguments behind `cursor`.
void parseoptions(int argc, char* argv[])
{
    int remaining = argc - 1;
    char** cursor = argv + 1;

    // A lone "-" fails the second test, so it is taken as a path rather than as an option.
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
            // The word is passed without its leading dash.
            reportfailure(Failure::unknownoption, word);
        }

        switch (option->kind) {
        case OptionKind::flag:
        case OptionKind::choice:
            // Flags and choices share the same rule: the setting must still be 0, so each setting
            // can be given by one word only.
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
            // -S keeps the two argument strings themselves, pointing into argv; they are parsed
            // later when the geometry is made. A second -S is refused because the first pointer is
            // already non-null.
            if (settings.subrecthori || remaining < 2)
                report(ErrorCode::arguments);
            settings.subrecthori = cursor[0];
            settings.subrectvert = cursor[1];
            cursor += 2;
            remaining -= 2;
            break;
        case OptionKind::contact:
            // -C sets the resolution itself, so it is refused after any resolution word. "-C 10 r"
            // gives a sheet width of 10 with orientright.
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

    // At least one argument must remain for the input path.
    if (remaining < 1)
        report(ErrorCode::arguments);
    settings.inputpath = *cursor++;
    --remaining;
    if (remaining > 0) {
        settings.outputpath = *cursor++;
        --remaining;
    }
    // A third non-option argument is an error.
    if (remaining > 0)
        report(ErrorCode::arguments);
}

// Must run after parseoptions and before checkoptions, since the checks read `monochrome` and
// `postscript`, which are derived only here from the defaulted output type.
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

    // PGM and the grey and D PostScript types are single-plane; every other type is colour.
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
    // Counts as PostScript every output value from outps to outepsd, so it depends on the order of
    // those enumerators.
    settings.postscript = settings.outputtype >= outps && settings.outputtype <= outepsd;
}

void checkoptions()
{
    const Settings& s = settings;
    const bool overview = s.resolution == resoverview;
    const bool contact = s.resolution == rescontact;
    // res4base is in both ranges: overskip, -pos and -i allow Base/16 up to 4Base, and
    // differential allows 4Base up to 64Base.
    const bool upto4base = s.resolution >= resbase16 && s.resolution <= res4base;
    const bool abovebase = s.resolution >= res4base && s.resolution <= res64base;
    const bool subrect = s.subrecthori != nullptr;

    // An overview needs an explicit output path.
    if (overview && !s.outputpath)
        report(ErrorCode::arguments);
    if (contact && s.crop)
        report(ErrorCode::arguments);
    if (s.overskip && s.differential)
        report(ErrorCode::options);
    if (s.differential && !abovebase)
        report(ErrorCode::options);
    // The only check reported with its own code, ErrorCode::overskip.
    if (s.overskip && !upto4base)
        report(ErrorCode::overskip);
    if (s.showpos && !upto4base)
        report(ErrorCode::options);
    if (s.headerinfo && !upto4base)
        report(ErrorCode::options);
    if (s.monochrome && s.overskip)
        report(ErrorCode::options);
    // A contact sheet may be 1 to 100 pictures wide, taken from the clamped integer of -C.
    if (contact && (s.sheetwidth < 1 || s.sheetwidth > 100))
        report(ErrorCode::options);
    // -S applies only to single pictures, and not together with -crop.
    if (subrect && (overview || contact))
        report(ErrorCode::options);
    if (subrect && s.crop)
        report(ErrorCode::options);
    // -pl, -pb, -pw, -ph, -dpi and -fak make sense only for PostScript output. Note that -pl and
    // -pb alone set no flag and so pass this check.
    if (!s.postscript && (s.paper.sizegiven || s.paper.dpigiven || s.paper.factorgiven))
        report(ErrorCode::options);
    // Any two of size, dpi and factor may be combined, but not all three.
    if (s.paper.sizegiven && s.paper.dpigiven && s.paper.factorgiven)
        report(ErrorCode::options);
    // -dpi and -fak are further limited to psd and epsd, the types for which writeoutput runs
    // checkdithering.
    if ((s.paper.dpigiven || s.paper.factorgiven) && s.outputtype != outpsd &&
        s.outputtype != outepsd)
        report(ErrorCode::options);
}
