// Synthetic Photo CD writer for the tests. It draws a picture (the "truth"),
// derives the three stored pictures from it by its own downscaling, computes
// the 4Base, 16Base and 64Base residuals against its own interpolation,
// Huffman-codes them and writes image packs, overview files and 64Base
// extension directories, optionally damaged. It also tells what a decoder
// must produce from what it wrote, region by region.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pcdwriter {

constexpr int sectorsize = 2048;

// The resolutions of a Photo CD picture, smallest first.
enum class Level { Base16, Base4, Base, FourBase, SixteenBase, SixtyFourBase };

int levelwidth(Level level);
int levelheight(Level level);
// "base16", "base4", "base", "4base", "16base", "64base"; false for others.
bool parselevel(const std::string& text, Level& level);

// One plane of 8-bit samples, rows one after the other.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;

    Plane() = default;
    Plane(int w, int h, std::uint8_t fill = 0);
    std::uint8_t& at(int x, int y) { return samples[std::size_t(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return samples[std::size_t(y) * width + x]; }
    bool operator==(const Plane&) const = default;
};

// Luma and two chroma planes. As stored by Photo CD the chroma planes are half
// the luma size; pictures as a decoder outputs them have all three equal.
struct YccPicture {
    Plane luma;
    Plane chroma1;
    Plane chroma2;
    bool operator==(const YccPicture&) const = default;
};

// Residuals of one plane, one signed value per sample.
struct Residuals {
    int width = 0;
    int height = 0;
    std::vector<std::int8_t> values;
    std::int8_t at(int x, int y) const { return values[std::size_t(y) * width + x]; }
};

// A rectangle in luma samples of one resolution.
struct Region {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// --- Planes -----------------------------------------------------------------

// A procedurally drawn picture at the given resolution (luma full size, chroma
// half size): gradients, colour patches, fine detail, and a patch of bright
// dots on black whose residuals exceed the codable range. Variants differ in
// their colours and detail.
YccPicture drawpicture(Level level, unsigned variant = 0);
// A natural-looking scene at the given resolution, with the statistics of a
// real scan: sky, hills, grass, a house and a tree with sharp edges, fine
// texture and sensor noise; most residuals are small, with a long tail at the
// edges. Variants move the objects and change the texture.
YccPicture drawscene(Level level, unsigned variant = 0);

// Adds heavy film grain to every plane: mostly small values with a wide
// spread and, at one sample in sixteen, any of a wide range, so that the
// residuals coded from the picture use many codes of 6 to 12 bits and some of
// 13 to 16, as a real scan of grainy film does. `strength` scales the spread;
// 0 adds nothing.
void addgrain(YccPicture& picture, int strength, unsigned salt = 0);

// Half size, each sample the rounded mean of a 2 x 2 block.
Plane downscale(const Plane& plane);
// Double size: even samples copied, the others the rounded means of their
// two or four neighbours, the last column and row repeated.
Plane interpolate(const Plane& plane);
// Top-left sample of every 2 x 2 block.
Plane halve(const Plane& plane);
Plane cut(const Plane& plane, int x, int y, int width, int height);

// --- Huffman codes ----------------------------------------------------------

struct HuffmanCode {
    std::uint16_t code = 0;  // left-aligned: the first bit sent is bit 15
    int length = 0;          // 1..16
    std::int8_t value = 0;
};

// A code table for one channel. Every code ends in a 0 bit, so a run of 1 bits
// never crosses from one code into the next and stays shorter than 16; half of
// the code space is left unassigned (a code followed by a 1 bit matches
// nothing).
struct HuffmanTable {
    std::vector<HuffmanCode> codes;  // in stored order
    std::array<int, 256> index{};    // value + 128 -> position in codes, or -1
    const HuffmanCode& of(int value) const { return codes[index[value + 128]]; }
    bool has(int value) const { return index[value + 128] >= 0; }
};

// Builds a table for the values that occur in the histogram (indexed by
// value + 128), with code lengths limited to 16 bits.
HuffmanTable buildtable(const std::array<std::uint64_t, 256>& histogram);
// The stored form: count byte, then 4 bytes per entry; one or three tables
// one after the other.
std::vector<std::uint8_t> tablebytes(const std::vector<HuffmanTable>& tables);
// Largest number of entries that several tables may hold together in one
// 2048-byte block.
int tablecapacity(int tablecount);

// --- Bit streams ------------------------------------------------------------

class BitWriter {
public:
    void put(std::uint32_t bits, int count);  // the low count bits, first bit most significant
    void putcode(const HuffmanCode& code) { put(code.code >> (16 - code.length), code.length); }
    void align();  // zero bits up to the next byte boundary
    std::uint64_t bitcount() const { return bytes_.size() * 8 + pending_; }
    std::vector<std::uint8_t> finish();       // pads the last byte with zero bits
    std::vector<std::uint8_t> bytes() const;  // what finish would give, leaving the writer as it is

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t register_ = 0;
    int pending_ = 0;
};

// Counts the bytes a decoder's bit reader has loaded: it starts with four
// bytes, and after every consumption loads bytes while 24 or fewer bits are
// valid.
class ReadAhead {
public:
    void consume(std::uint64_t bits);
    std::uint64_t bytesloaded() const { return bytesloaded_; }
    std::uint64_t sectorsloaded() const { return (bytesloaded_ + sectorsize - 1) / sectorsize; }

private:
    std::int64_t validbits_ = 32;
    std::uint64_t bytesloaded_ = 4;
};

// Positions (in bits from the start of the stream) of every 23 ones followed
// by a 0 in the stream: the places a decoder takes for sync marks.
std::vector<std::uint64_t> findsyncs(const std::vector<std::uint8_t>& stream);

// --- Image packs ------------------------------------------------------------

enum class Damage {
    None,
    MissingSync,  // one line loses its sync mark and header
    Undecodable,  // one code of a line is replaced by a bit pattern no code matches
    WrongLength,  // one line lacks its last code
    TagOne,       // one luma line is tagged 1
    LineNumber,   // one line carries a number above the full height
    NoStartSync,  // the sequence starts with 11 zero bits before its first sync mark
};
// "none", "missingsync", "undecodable", "wronglength", "tagone",
// "linenumber", "nostartsync".
bool parsedamage(const std::string& text, Damage& damage);

struct DamagePlan {
    Damage kind = Damage::None;
    Level section = Level::FourBase;  // FourBase or SixteenBase
    int channel = 0;                  // 0 luma, 1 chroma 1, 2 chroma 2 (16Base only)
    int row = 100;                    // row of the channel's plane
    int column = 40;                  // code replaced by Undecodable
};

struct PackOptions {
    int orientation = 0;  // byte 1538 of the header sector
    std::array<std::string, 5> ids{"PCD_IPI", "synthetic", "pcdwriter test picture", "lumora",
                                   "made by the test writer"};
    DamagePlan damage;
    int pointerbefore = 0;  // sector 387 points this many sectors before the 16Base section
};

// One coded residual sequence as it lies in the pack.
struct Sequence {
    std::vector<std::uint8_t> bytes;  // padded with zeros to whole sectors
    std::vector<HuffmanTable> tables;
    std::uint64_t bits = 0;            // up to and including the closing header
    std::uint64_t sectorsloaded = 0;   // sectors a decoder's bit reader loads
    std::vector<std::uint64_t> syncs;  // bit positions of the sync marks written
    std::uint64_t chromastart = 0;     // bit position of the first chroma sync mark
};

// What a damaged line leaves undecoded: row `row` of the channel's plane,
// columns first..last-1 keep their interpolated values.
struct LostSpan {
    Level section = Level::FourBase;
    int channel = 0;
    int row = -1;
    int first = 0;
    int last = 0;
};

struct Pack {
    Level top = Level::Base;  // highest resolution written
    std::vector<std::uint8_t> bytes;
    YccPicture base16, base4, base;       // the stored pictures
    Residuals residual4;                  // 4Base luma, as coded
    std::array<Residuals, 3> residual16;  // 16Base luma 3072x2048, chroma 1536x1024
    std::array<Residuals, 3> residual64;  // 64Base luma 6144x4096, chroma 3072x2048
    Sequence sequence4, sequence16;
    std::array<HuffmanTable, 3> tables64;
    int sixteenbasestart = 0;  // first sector of the 16Base section
    int chromaoffset = 0;      // sectors from it to the chroma residuals
    // Samples whose coded residual differs from truth minus prediction
    // (clamped to -128..127, or a value left out of a full table).
    std::uint64_t clamped4 = 0;
    std::array<std::uint64_t, 3> clamped16{};
    std::array<std::uint64_t, 3> clamped64{};
    LostSpan lost;               // left undecoded by the damage, if any
    std::string damagemessages;  // what a decoder in repair mode reports
    std::string damagefailure;   // what a decoder reports without repair
};

// Builds a pack from a truth picture at Base, 4Base, 16Base or 64Base size
// (chroma half size). A 64Base truth also gives 64Base residuals for
// write64base; the pack itself then stops at 16Base.
Pack makepack(const YccPicture& truth, const PackOptions& options = {});

// The picture a decoder produces, before any cut or rotation, for the region
// of the given resolution (luma coordinates, aligned as the decoder aligns
// them): luma, and both chroma planes brought to luma size. `overskip` takes
// the chroma from the next larger resolution as a decoder does with -x;
// `differential` (4Base and above) adds the residuals of the highest
// resolution only, to neutral grey, as with -d. Damage that a repairing
// decoder steps over is taken into account.
YccPicture expectedpicture(const Pack& pack, Level level, Region region, bool overskip = false,
                           bool differential = false);
YccPicture expectedpicture(const Pack& pack, Level level);
// The picture a decoder writes for the subrectangle "x+width" "y+height" of a
// resolution: it decodes the region around it, aligned to 4 samples (8 at
// 16Base, 16 at 64Base), and cuts the subrectangle out of it.
YccPicture expectedcut(const Pack& pack, Level level, int x, int width, int y, int height,
                       bool differential = false);

// --- 64Base directories -----------------------------------------------------

struct ExtensionOptions {
    bool uppercase = false;    // file names in the list in upper case
    int channelcount = 3;      // as written in the information file
    bool badfilename = false;  // the file list names a file that does not exist
    int segmentluma = 384;     // codes per segment
    int segmentchroma = 256;
    // The sizes in bytes of the luma files but the last, which holds the
    // rest of the luma stream (any size, 0 too). Empty: four files whose
    // boundaries fall at odd offsets inside the rows.
    std::vector<std::uint64_t> lumafiles;
};

// Writes "info.ic" and the extension files of the pack's 64Base residuals into
// the directory (created if missing). The luma rows are spread over four
// files (or as options.lumafiles says), each chroma channel over two; file
// boundaries fall inside segments.
void write64base(const Pack& pack, const std::string& directory,
                 const ExtensionOptions& options = {});
// <directory of packpath>/../ipe/<name up to the first dot>/64base
std::string extensiondirectory(const std::string& packpath);

// --- Overview files ---------------------------------------------------------

// The thumbnails drawn for an overview file: variant i of a Base/16 picture.
YccPicture thumbnail(int index);
// An overview file naming `count` thumbnails of which only `present` are
// stored; attribute byte i is attributes[i] (0 when missing).
std::vector<std::uint8_t> makeoverview(int count, int present,
                                       const std::vector<std::uint8_t>& attributes);

// --- Pictures as files ------------------------------------------------------

// A binary PPM whose three samples per pixel are luma, chroma 1 and chroma 2
// (all three planes must have the same size).
std::string yccppm(const YccPicture& picture);
// Parses a binary PPM (P6, maxval 255) into three planes; false if malformed.
bool parseppm(const std::string& text, YccPicture& picture);

// Empty when the pictures are equal, else where they first differ and how
// many samples do.
std::string comparepictures(const YccPicture& got, const YccPicture& expected);

void writebytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace pcdwriter
