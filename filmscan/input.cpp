// Disc positioning: the input is read strictly forward, sector by sector or
// byte by byte, from a file (by seeking) or from standard input (by reading
// and discarding), with fileposition always exact. Also the header sector of
// an image pack: its orientation byte and the -i print.
#include "input.h"

#include "errors.h"
#include "orientation.h"
#include "streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads and discards `count` bytes of standard input in chunks of at most
// one sector. Returns false when the input ended or failed first.
bool discardinput(std::int64_t count)
{
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, sectorsize));
        fileposition += static_cast<std::int64_t>(chunk);
        count -= static_cast<std::int64_t>(chunk);
        std::size_t done = 0;
        while (done < chunk) {
            const std::size_t got = std::fread(sectorbuffer + done, 1, chunk - done, inputstream);
            if (got == 0)
                return false;
            done += got;
        }
    }
    return true;
}

// Moves forward to byte `target`, which is at or after the position.
void moveto(std::int64_t target)
{
    if (target == fileposition)
        return;
    if (inputisstdin) {
        if (!discardinput(target - fileposition))
            report(ErrorCode::reading);
        if (fileposition != target)
            report(ErrorCode::internal);
        return;
    }
    fileposition = target;
    if (fseeko(inputstream, static_cast<off_t>(target), SEEK_SET) != 0)
        report(ErrorCode::reading);
}

}  // namespace

void seeksector(std::int64_t sector)
{
    const std::int64_t target = sector * sectorsize;
    if (target < fileposition)
        report(ErrorCode::internal);
    moveto(target);
}

void seekpointer(std::int64_t sector)
{
    if (sector * sectorsize < fileposition)
        report(ErrorCode::reading);
    moveto(sector * sectorsize);
}

bool skipbytes(std::int64_t count)
{
    if (count == 0)
        return true;
    if (count < 0)
        report(ErrorCode::internal);
    if (inputisstdin)
        return discardinput(count);
    fileposition += count;
    return fseeko(inputstream, static_cast<off_t>(count), SEEK_CUR) == 0;
}

bool readbytes(unsigned char* buffer, std::int64_t count)
{
    if (count < 0)
        report(ErrorCode::internal);
    fileposition += count;
    std::int64_t done = 0;
    while (done < count) {
        const std::size_t got =
            std::fread(buffer + done, 1, static_cast<std::size_t>(count - done), inputstream);
        if (got == 0)
            return false;
        done += static_cast<std::int64_t>(got);
    }
    return true;
}

int orientationofbyte(unsigned char byte)
{
    static const int orientations[4] = {orientnone, orientleft, orienthead, orientright};
    return orientations[byte & 3];
}

namespace {

constexpr int orientationoffset = 1538;

}  // namespace

int readheader(bool headerinfo, int orientation)
{
    if (headerinfo || orientation == orientauto) {
        seeksector(1);
        if (!readbytes(sectorbuffer, sectorsize))
            report(ErrorCode::reading);
    }
    if (orientation == orientauto)
        orientation = orientationofbyte(sectorbuffer[orientationoffset]);
    if (headerinfo)
        printheader();
    return orientation;
}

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

void printposition(int sector)
{
    const int offset = sector * sectorsize;
    std::fprintf(stderr, "File-Offset: %8d = %8x (hex) = %d (sec)\n", offset,
                 static_cast<unsigned>(offset), sector);
}
