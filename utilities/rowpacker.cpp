// rowpacker: reads a PBM bitmap row by row and writes a one-plane GEM raster
// image: an eight-word header, then the scan lines compressed with solid runs,
// pattern runs and bit strings, runs of identical lines folded into one line
// with a repeat record.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr short headerwords[] = {
    1,    // version
    8,    // header length in words
    1,    // planes
    1,    // pattern length in bytes
    372,  // pixel width in micrometres
    372,  // pixel height in micrometres
};

// A line repeat record counts up to 255 lines.
constexpr int longestrepeat = 255;
// A run shorter than this goes into a bit string instead.
constexpr int shortestrun = 5;
// Count fields: 7 bits for a solid run, 8 bits for a pattern run and a bit
// string. Longer runs and strings are split into several items.
constexpr int longestsolidrun = 127;
constexpr int longestpatternrun = 255;
constexpr int longestbitstring = 255;

using Bytes = std::vector<unsigned char>;

// The items of a line are collected and written in pieces of about this
// size, so that a wide line needs no more memory than this.
constexpr std::size_t outputpiece = 65536;

void writepiece(Bytes& out)
{
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}

void appendbitstring(Bytes& out, const unsigned char* bytes, int count)
{
    while (count > 0) {
        if (out.size() >= outputpiece)
            writepiece(out);
        const int piece = std::min(count, longestbitstring);
        out.push_back(0x80);
        out.push_back(static_cast<unsigned char>(piece));
        out.insert(out.end(), bytes, bytes + piece);
        bytes += piece;
        count -= piece;
    }
}

void appendrun(Bytes& out, unsigned char value, int count)
{
    while (count > 0) {
        if (out.size() >= outputpiece)
            writepiece(out);
        if (value == 0x00 || value == 0xFF) {
            const int piece = std::min(count, longestsolidrun);
            out.push_back(static_cast<unsigned char>((value & 0x80) | piece));
            count -= piece;
        } else {
            const int piece = std::min(count, longestpatternrun);
            out.push_back(0x00);
            out.push_back(static_cast<unsigned char>(piece));
            out.push_back(value);
            count -= piece;
        }
    }
}

// Compresses the held line, preceded by a repeat record when it stands for
// more than one line.
void writeline(const unsigned char* line, int bytes, int repeat, Bytes& out)
{
    out.clear();
    if (repeat > 1)
        out.insert(out.end(), {0x00, 0x00, 0xFF, static_cast<unsigned char>(repeat)});
    int position = 0;
    int stringstart = 0;
    while (position < bytes) {
        const unsigned char value = line[position];
        int run = 1;
        while (position + run < bytes && line[position + run] == value)
            ++run;
        if (run >= shortestrun) {
            appendbitstring(out, line + stringstart, position - stringstart);
            appendrun(out, value, run);
            position += run;
            stringstart = position;
        } else {
            ++position;
        }
    }
    appendbitstring(out, line + stringstart, position - stringstart);

    writepiece(out);
    if (std::ferror(stdout))
        pm_error("write error");
}

}  // namespace

int rowpackermain(int argc, char* argv[])
{
    pbm_init(&argc, argv);
    std::FILE* input = openoptionalinput(argc, argv, "[pbmfile]");

    int width, height, format;
    pbm_readpbminit(input, &width, &height, &format);

    for (const short word : headerwords)
        if (pm_writebigshort(stdout, word) == -1)
            pm_error("write error");
    if (pm_writebigshort(stdout, static_cast<short>(width & 0xFFFF)) == -1 ||
        pm_writebigshort(stdout, static_cast<short>(height & 0xFFFF)) == -1)
        pm_error("write error");

    const int bytes = width / 8 + (width % 8 != 0);
    input =
        requirerowdata(input, minimumrowbytes(format, width, 1, 1),
                       static_cast<std::uint64_t>(width) + 2 * static_cast<std::uint64_t>(bytes));
    bit* row = static_cast<bit*>(pm_allocrow(width, 1));
    unsigned char* building = static_cast<unsigned char*>(pm_allocrow(std::max(bytes, 1), 1));
    unsigned char* held = static_cast<unsigned char*>(pm_allocrow(std::max(bytes, 1), 1));
    int repeat = -1;
    Bytes out;

    for (int r = 0; r < height; ++r) {
        pbm_readpbmrow(input, row, width, format);
        // A set bit is a black pixel; the bits of a partial last byte that
        // no pixel fills are 0.
        pbm_packrow(row, width, building);
        if (repeat == -1) {
            std::swap(building, held);
            repeat = 1;
        } else if (repeat < longestrepeat && std::memcmp(building, held, bytes) == 0) {
            ++repeat;
        } else {
            writeline(held, bytes, repeat, out);
            std::swap(building, held);
            repeat = 1;
        }
    }
    // An image without rows holds no line: the header alone is written.
    if (repeat != -1)
        writeline(held, bytes, repeat, out);

    pm_freerow(held);
    pm_freerow(building);
    pm_freerow(row);
    pm_close(input);
    return 0;
}
