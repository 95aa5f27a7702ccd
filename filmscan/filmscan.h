// filmscan: converts one picture of a Photo CD image pack, or the thumbnails
// of an overview file, into PPM, PGM, raw-YCC PPM, PostScript or EPS.
// Declarations shared by the units filmscan, format, tools, color, output
// and postscr. The run keeps its state in the globals declared here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// ------------------------------------------------------------ settings

enum Resolution {
    resolutionunset = 0,
    resbase16 = 1,  // "Base/16"  192 x 128
    resbase4,       // "Base/4"   384 x 256
    resbase,        // "Base"     768 x 512
    res4base,       // "4Base"   1536 x 1024
    res16base,      // "16Base"  3072 x 2048
    res64base,      // "64Base"  6144 x 4096
    resoverview,    // "Overview"
    rescontact,     // "Contact"
};

enum OutputType {
    outputunset = 0,
    outppm = 1,
    outpgm,
    outycc,
    outps,
    outeps,
    outpsg,
    outepsg,
    outpsd,
    outepsd,
};

enum Orientation {
    orientunset = 0,
    orientnone = 1,   // -n
    orientright,      // -r, clockwise
    orientleft,       // -l, counter-clockwise
    orienthead,       // -h, turned on its head
    orientauto,       // -a
};

enum Correction {
    correctionunset = 0,
    correctlinear = 1,  // -c0
    correctdarker,      // -c-
    correctbrighter,    // -c+
};

// The one record of options and derived flags. Enumerated settings are kept
// as plain integers so that consistency checks can see any value.
struct Settings {
    int resolution = 0;
    int outputtype = 0;
    int orientation = 0;
    int correction = 0;
    int horiflip = 0;
    int vertflip = 0;
    int overskip = 0;
    int sharpen = 0;
    int differential = 0;
    int headerinfo = 0;
    int trace = 0;
    int crop = 0;
    int showpos = 0;
    int repair = 0;
    const char* subrecthori = nullptr;  // absent: no -S
    const char* subrectvert = nullptr;
    int sheetwidth = 1;
    int sheetorientation = 0;
    const char* inputpath = nullptr;
    const char* outputpath = nullptr;   // absent: standard output
    int inputisstdin = 0;
    double paperleft = 50.0;
    double paperbottom = 50.0;
    double paperwidth = 500.0;
    double paperheight = 750.0;
    double dpihori = 300.0;
    double dpivert = 300.0;
    double ditherfactor = 1.0;
    int papersizegiven = 0;
    int dpigiven = 0;
    int factorgiven = 0;
    int monochrome = 0;  // derived: only luma is decoded and written
    int postscript = 0;  // derived: one of the PostScript types
};

extern Settings settings;

// The picture of one resolution and the part of it that is decoded and
// written, in the stored (landscape) orientation.
struct ImageGeometry {
    std::int32_t fullwidth = 0;
    std::int32_t fullheight = 0;
    std::int32_t regionx = 0;
    std::int32_t regionwidth = 0;
    std::int32_t regiony = 0;
    std::int32_t regionheight = 0;
    std::int32_t cutx = 0;
    std::int32_t cutwidth = 0;
    std::int32_t cuty = 0;
    std::int32_t cutheight = 0;
};

// One -S bound parsed against one dimension.
struct Bound {
    std::int32_t regionstart;
    std::int32_t regionlength;
    std::int32_t cutoffset;
    std::int32_t cutlength;
    bool operator==(const Bound&) const = default;
};

// --------------------------------------------------------------- errors

using ErrorCode = unsigned;

constexpr ErrorCode errornone = 0;
constexpr ErrorCode errorreading = 1;        // "Error while reading."
constexpr ErrorCode errorwriting = 2;        // "Error while writing."
constexpr ErrorCode errorinternal = 3;       // "Internal error. [unit:line]"
constexpr ErrorCode errorarguments = 4;      // "Error in Arguments !" + usage
constexpr ErrorCode erroroptions = 5;        // "These Options are not allowed together."
constexpr ErrorCode errormemory = 6;         // "Not enough memory !"
constexpr ErrorCode errorhuffmantable = 7;   // "Error in Huffman-Code-Table"
constexpr ErrorCode errorsequence = 8;       // "Error in Huffman-Sequence, ..."
constexpr ErrorCode errorsequence1 = 9;      // "Error1 in Huffman-Sequence, ..." wrong line length
constexpr ErrorCode errorsequence2 = 10;     // line number above the full height
constexpr ErrorCode errorsequence3 = 11;     // abnormal plane tag
constexpr ErrorCode errorsequence4 = 12;     // missing sync mark
constexpr ErrorCode errorsequence5 = 13;     // undecodable code
constexpr ErrorCode errorsequence6 = 14;     // stream does not start with a sync mark
constexpr ErrorCode errorsequence7 = 15;     // luma line without a luma plane
constexpr ErrorCode errorfileposition = 16;  // "Error in file-position"
constexpr ErrorCode errornotimplemented = 17;
constexpr ErrorCode erroroverskip = 18;
constexpr ErrorCode errororientoverview = 19;
constexpr ErrorCode errororientation = 20;
constexpr ErrorCode errorsubrect = 21;       // "Error in Subrectangle Parameters"
constexpr ErrorCode errorprinting = 22;      // "Bad printing parameters"
constexpr ErrorCode errorconfig = 23;
constexpr ErrorCode erroropen = 24;          // "Can't open file"

// Thrown by the error reporter after it has printed its message and closed
// the streams; the program's main turns it into the exit status. Tests and
// fuzzers catch it to observe a report without ending the process.
struct FilmscanExit {
    int status;
};

// The error reporter. Returns at once for 0; for any other code prints the
// code's message on standard error (with the unit's source file name and the
// line for internal errors), closes the input and any open output, and
// throws FilmscanExit{9}. Callers hand it a reading operation's result
// directly: report(readplain(...)). The caller's file and line are taken by
// the compiler builtins (clang 14 has no std::source_location).
void report(ErrorCode code, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// The same with an explicit unit name and line.
void reporterror(ErrorCode code, const char* unit, int line);

// The usage text, as printed after "Error in Arguments !".
void printusage();

// The -m trace: writes the operation's name and a newline on standard error
// when the trace setting is on.
void trace(const char* name);

// ---------------------------------------------------- run-time state

constexpr int sectorsize = 2048;

extern std::FILE* inputstream;   // absent until the input is opened
extern std::FILE* outputstream;  // absent until a driver opens it; set back to
                                 // absent when a PPM or PGM writer has closed it
// Byte position of the next unread input byte. Kept in 64 bits so that an
// input longer than 2 GiB cannot wrap it.
extern std::int64_t fileposition;
extern unsigned char sectorbuffer[sectorsize];

// --------------------------------------------------------------- planes

// One buffer of 8-bit samples. Sample (x, y) of the current picture lies at
// data + y * allocwidth + x.
struct Plane {
    std::uint32_t allocwidth = 0;
    std::uint32_t allocheight = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t* data = nullptr;
    std::uint8_t* base = nullptr;
    std::unique_ptr<std::uint8_t[]> storage;  // owns base
};

extern Plane lumaplane;
extern Plane chroma1plane;
extern Plane chroma2plane;
// The plane references handed to every operation; the chroma references are
// absent (null) for monochrome output.
extern Plane* luma;
extern Plane* chroma1;
extern Plane* chroma2;

// ------------------------------------------------------ unit filmscan

// The whole run: start-up, options, input, header, one driver, closing.
// Returns the exit status (0, or 9 after a report).
int filmscanmain(int argc, char* argv[]);
// Puts every global back to its state at program start (for in-process runs).
void resetstate();

void parseoptions(int argc, char* argv[]);
void applydefaults();
void checkoptions();
void makegeometry(ImageGeometry& geometry, int width, int height, int alignment);
Bound parsebound(const char* text, int size, int alignment);

void seeksector(std::int64_t sector);
int skipbytes(std::int64_t count);                          // 0 success
int readbytes(unsigned char* buffer, std::int64_t count);   // 1 success, 0 failure
void readheader();
void printheader();

void openoutput();
void printposition(int sector);

void extractsubbase(int width, int height, int basesector, int nextsector);
void extractbase(int width, int height, int basesector);
void extract4base(int width, int height);
void extracthigh(ImageGeometry& geometry, int width, int height, int alignment,
                 int plainstep, int step4base, int step16base);
void extract16base(int width, int height);
void extract64base(int width, int height);
void read64base(const ImageGeometry& geometry, int fullheight);
std::string extensiondir();
void extractoverview(int width, int height, int firstsector, int sectorsperthumbnail);
void extractcontact(int width, int height, int firstsector, int sectorsperthumbnail);

// --------------------------------------------------------- unit format

// Returns 0 when everything was read, 1 when a read or skip failed.
int readplain(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
              Plane* chroma2plane);

struct HuffmanEntry {
    std::uint16_t code = 0;   // left-aligned in 16 bits
    std::uint8_t length = 0;  // 1..16
    std::int8_t value = 0;
};

struct HuffmanTable {
    int count = 0;  // 0 before any table was parsed, else 1..256
    HuffmanEntry entries[256];
};

extern HuffmanTable huffmantables[3];  // luma, chroma 1, chroma 2

void readhqt(int tables);
// Parses tables from the first `validbytes` bytes of sectorbuffer.
void readhqtx(int tables, int validbytes);
void buildlookup(int channel);

// The decoders' code lookup of one channel, indexed by the next 16 stream
// bits: 0 where no code matches, else (length << 8) | (residual & 0xFF).
struct CodeLookup {
    std::uint16_t slots[65536];
};
extern CodeLookup codelookups[3];  // luma, chroma 1, chroma 2

void decode(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
            Plane* chroma2plane, int seeksync);

// The 22-byte component record of a channel in a 64Base information file.
struct ChannelDescriptor {
    unsigned char raw[22] = {};
    std::uint16_t basecolumn = 0;     // bytes 8-9
    std::uint32_t segmentlength = 0;  // bytes 10-13
    std::uint32_t rowtable = 0;       // bytes 14-17
};
// Fills the fields from the raw bytes (big-endian).
void parsechanneldescriptor(ChannelDescriptor& descriptor);

// `files` is a list of open streams ended by a null entry.
void decodex(std::FILE* const* files, int channel, const ChannelDescriptor& descriptor,
             const ImageGeometry& geometry, int step, Plane* plane, int seeksync);

// ---------------------------------------------------------- unit tools

void planealloc(Plane* plane, std::uint32_t width, std::uint32_t height);
void halve(Plane* plane);
void interpolate(Plane* plane);
void planefill(Plane* plane, std::uint8_t value);
int find16base();
void crop(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane);
void shrink(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane);
void planepaste(Plane* destination, std::uint32_t cellleft, std::uint32_t cellwidth,
                std::uint32_t celltop, std::uint32_t cellheight, const Plane* source,
                int orientation);

// ---------------------------------------------------------- unit color

void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane,
                Plane* chroma2plane);
void ycctorgb(Plane* plane1, Plane* plane2, Plane* plane3);
void monocorr(Plane* plane1);
void sharpit(Plane* plane);
// The 1024-entry tone table of a correction setting (correctlinear ...).
const std::uint8_t* tonetable(int correction);

// --------------------------------------------------------- unit output

// How a format writer reads one plane: output pixel (c, r) lies at
// start + r * rowstep + c * samplestep.
struct Walk {
    const std::uint8_t* start;
    std::int32_t rowstep;
    std::int32_t samplestep;
};

using MonoWriter = void (*)(std::FILE* stream, int width, int height, Walk walk);
using ColorWriter = void (*)(std::FILE* stream, int width, int height, Walk plane1, Walk plane2,
                             Walk plane3);

void writepicture(std::FILE* stream, const ImageGeometry& geometry, Plane* lumaplane,
                  Plane* chroma1plane, Plane* chroma2plane, int orientation);
void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation);
void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation);

// PPM (ppm and ycc) and PGM writers; both close the stream through the library.
void writeppm(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writepgm(std::FILE* stream, int width, int height, Walk walk);

// -------------------------------------------------------- unit postscr

// These leave the stream open.
void writeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writeeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writepsg(std::FILE* stream, int width, int height, Walk walk);
void writeepsg(std::FILE* stream, int width, int height, Walk walk);
void writepsd(std::FILE* stream, int width, int height, Walk walk);
void writeepsd(std::FILE* stream, int width, int height, Walk walk);

// The dither tone table: the value fed to the error diffusion for each grey
// sample.
extern const std::int32_t dithertone[256];
// Thresholds raster row `row` held in cells 1 .. width of `current` (cells 0
// and width + 1 are guards) and diffuses the error into it and into `next`;
// even rows run right to left, odd rows left to right.
void diffuserow(std::int32_t* current, std::int32_t* next, int width, int row);
