// runstroke: reads a PBM bitmap and writes an Encapsulated PostScript page that
// draws every horizontal run of black pixels as a stroked line, one image row
// per output line, centred on a US Letter page at a chosen printer resolution.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <charconv>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr float defaultresolution = 300;
// Every 500th command strokes the path built so far, so that no path grows
// past what a printer holds.
constexpr int commandlimit = 1000;

// The run commands and the forms that stroke first, by the plain letter.
char strokingform(char command)
{
    switch (command) {
    case 'a':
        return 'm';
    case 'b':
        return 'n';
    default:
        return 'o';
    }
}

// After the translation and scale one user unit is one pixel and row r lies
// at y = r: `a` moves right by the gap and draws the run, `b` moves to column
// 0 of the next row, `c` does both; m, n and o stroke first.
constexpr const char* commanddefinitions[] = {
    "/a { 0 rmoveto 0 rlineto } def",
    "/b { 0 row 1 add dup /row exch def moveto } def",
    "/c { a b } def",
    "/m { currentpoint stroke newpath moveto a } def",
    "/n { currentpoint stroke newpath moveto b } def",
    "/o { currentpoint stroke newpath moveto c } def",
    "/row 0 def",
    "newpath 0 0 moveto",
};

struct RunState {
    bool pending = false;
    int length = 0;
    int gap = 0;
    int counter = 2;
};

void appendnumber(std::string& line, int value)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, result.ptr);
}

void appendcommand(std::string& line, RunState& state, char command)
{
    state.counter += 2;
    if (state.counter > commandlimit) {
        state.counter = 2;
        command = strokingform(command);
    }
    line += command;
}

// The commands of a row are collected and written in pieces of about this
// size, so that a wide row of many runs needs no more memory than this.
constexpr std::size_t outputpiece = 65536;

void writepiece(std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    line.clear();
}

// Appends the pending run, its length and the gap before it, with the
// command that draws it.
void appendpending(std::string& line, RunState& state, char command)
{
    appendnumber(line, state.length);
    line += ' ';
    appendnumber(line, state.gap);
    line += ' ';
    appendcommand(line, state, command);
}

// Writes the commands of one image row, its line end included.
void writerow(std::string& line, const bit* row, int width, RunState& state)
{
    int column = 0;
    for (;;) {
        const int gapstart = column;
        while (column < width && row[column] == PBM_WHITE)
            ++column;
        const int runstart = column;
        while (column < width && row[column] != PBM_WHITE)
            ++column;
        const int length = column - runstart;
        if (length == 0)
            break;
        if (state.pending) {
            appendpending(line, state, 'a');
            line += ' ';
            if (line.size() >= outputpiece)
                writepiece(line);
        }
        state.pending = true;
        state.length = length;
        state.gap = runstart - gapstart;
    }
    if (state.pending) {
        appendpending(line, state, 'c');
    } else {
        appendcommand(line, state, 'b');
    }
    line += '\n';
    writepiece(line);
    state.pending = false;
}

// One corner coordinate of the bounding box, truncated toward zero; a box that
// does not fit the integers (a tiny resolution for a large image) is refused.
int boxcoordinate(double value, float resolution)
{
    if (!(value > INT_MIN - 1.0 && value < INT_MAX + 1.0))
        pm_error("resolution %f is too small for this image: the page is too large", resolution);
    return static_cast<int>(value);
}

}  // namespace

int runstrokemain(int argc, char* argv[])
{
    pbm_init(&argc, argv);

    float resolution = defaultresolution;
    int argument = 1;
    if (argc > 1 && std::strcmp(argv[1], "-dpi") == 0) {
        if (argc == 2)
            pm_usage("[ -dpi n ] [ pbmfile ]");
        std::sscanf(argv[2], "%f", &resolution);
        argument = 3;
    }
    if (argc - argument > 1)
        pm_usage("[ -dpi n ] [ pbmfile ]");
    if (!(resolution > 0) || !std::isfinite(resolution))
        pm_error("the resolution must be a positive number of dots per inch, not %s", argv[2]);

    std::FILE* input = stdin;
    const char* title = "noname";
    if (argc - argument == 1) {
        title = argv[argument];
        input = pm_openr(title);
    }

    int width, height, format;
    pbm_readpbminit(input, &width, &height, &format);

    // Page extents in points, in single precision.
    const float pagewidth = static_cast<float>(width) / resolution * 72;
    const float pageheight = static_cast<float>(height) / resolution * 72;
    const int llx = boxcoordinate(305.5 - pagewidth / 2, resolution);
    const int lly = boxcoordinate(395.5 - pageheight / 2, resolution);
    const int urx = boxcoordinate(306.5 + pagewidth / 2, resolution);
    const int ury = boxcoordinate(396.5 + pageheight / 2, resolution);

    std::printf("%%!PS-Adobe-2.0 EPSF-2.0\n");
    std::printf("%%%%Creator: runstroke\n");
    std::printf("%%%%Title: %s\n", title);
    std::printf("%%%%BoundingBox: %d %d %d %d\n", llx, lly, urx, ury);
    std::printf("%%%%EndComments\n");
    std::printf("%%%%EndProlog\n");
    std::printf("gsave\n");
    std::printf("%f %f translate\n", 306 - pagewidth / 2, 396 + pageheight / 2);
    std::printf("72 %f div dup neg scale\n", resolution);
    for (const char* line : commanddefinitions)
        std::printf("%s\n", line);

    input = requirerowdata(input, minimumrowbytes(format, width, 1, 1),
                           static_cast<std::uint64_t>(width));
    bit* row = static_cast<bit*>(pm_allocrow(width, 1));
    RunState state;
    std::string line;
    for (int r = 0; r < height; ++r) {
        pbm_readpbmrow(input, row, width, format);
        writerow(line, row, width, state);
    }

    std::printf("stroke grestore showpage\n");
    std::printf("%%%%Trailer\n");
    pm_freerow(row);
    pm_close(input);
    return 0;
}
