// Disc positioning: the input is read strictly forward, sector by sector or
// byte by byte, from a file (by seeking) or from standard input (by reading
// and discarding), with the position always exact. Also the header sector of
// an image pack: its orientation byte and the -i print.
#include "input.h"

#include "orientation.h"
#include "packlayout.h"
#include "reporter.h"
#include "streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reads and discards `count` bytes of standard input in chunks of at most
// one sector. Returns false when the input ended or failed first.
bool discardinput(Input& input, std::int64_t count)
{
    unsigned char discarded[sectorsize];
    while (count > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, sectorsize));
        input.position += static_cast<std::int64_t>(chunk);
        count -= static_cast<std::int64_t>(chunk);
        std::size_t done = 0;
        while (done < chunk) {
            const std::size_t got = std::fread(discarded + done, 1, chunk - done, input.stream);
            if (got == 0)
                return false;
            done += got;
        }
    }
    return true;
}

// Moves forward to byte `target`, which is at or after the position.
void moveto(Input& input, std::int64_t target)
{
    if (target == input.position)
        return;
    if (input.isstdin) {
        if (!discardinput(input, target - input.position))
            report(ErrorCode::reading);
        if (input.position != target)
            report(ErrorCode::internal);
        return;
    }
    input.position = target;
    if (fseeko(input.stream, static_cast<off_t>(target), SEEK_SET) != 0)
        report(ErrorCode::reading);
}

}  // namespace

void seeksector(Input& input, std::int64_t sector)
{
    const std::int64_t target = sector * sectorsize;
    if (target < input.position)
        report(ErrorCode::internal);
    moveto(input, target);
}

void seekpointer(Input& input, std::int64_t sector)
{
    if (sector * sectorsize < input.position)
        report(ErrorCode::reading);
    moveto(input, sector * sectorsize);
}

bool skipbytes(Input& input, std::int64_t count)
{
    if (count == 0)
        return true;
    if (count < 0)
        report(ErrorCode::internal);
    if (input.isstdin)
        return discardinput(input, count);
    input.position += count;
    return fseeko(input.stream, static_cast<off_t>(count), SEEK_CUR) == 0;
}

bool readbytes(Input& input, unsigned char* buffer, std::int64_t count)
{
    if (count < 0)
        report(ErrorCode::internal);
    input.position += count;
    std::int64_t done = 0;
    while (done < count) {
        const std::size_t got =
            std::fread(buffer + done, 1, static_cast<std::size_t>(count - done), input.stream);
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

int readheader(Input& input, bool headerinfo, int orientation)
{
    unsigned char sector[sectorsize] = {};
    if (headerinfo || orientation == orientauto) {
        seeksector(input, packlayout::headersector);
        if (!readbytes(input, sector, sectorsize))
            report(ErrorCode::reading);
    }
    if (orientation == orientauto)
        orientation = orientationofbyte(sector[packlayout::header::attributes.offset]);
    if (headerinfo)
        printheader(sector);
    return orientation;
}

void printheader(const unsigned char* sector)
{
    // The spans the print has always shown: some start at a field and run
    // over the ones after it.
    namespace at = packlayout::header;
    static const struct {
        const char* label;
        std::size_t offset;
        std::size_t length;
    } fields[] = {
        {"Id1", at::signature.offset, 8},      {"Id2", at::producttype.offset, 20},
        {"Id3", at::scannervendor.offset, 68}, {"Id4", at::workstation.offset, 20},
        {"Id5", at::photofinisher.offset, 64},
    };
    for (const auto& field : fields) {
        const char* start = reinterpret_cast<const char*>(sector) + field.offset;
        const std::size_t length = strnlen(start, field.length);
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
