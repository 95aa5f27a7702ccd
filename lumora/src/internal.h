// Pieces shared by the library's source files: the image header as read from
// a file, size checks, and the scratch buffer used for block reads and writes.
#pragma once

#include "lumora/lumora.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace lumora {

// Largest raster, in bytes of file data, that the readers take on. Anything
// bigger is a damaged or hostile header rather than a picture.
constexpr std::uint64_t maxrasterbytes = std::uint64_t{1} << 40;

// Whitespace as the headers and plain rasters know it.
inline bool iswhite(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The vector kernels have a plain form, a form in the vectors every processor
// of the build has (SSE2 on x86-64) and one in the wider vectors (AVX2), and
// the one switch of the fast paths picks among them: a kernel's forms by
// level, portable, baseline, wide (a level without vector code of its own
// repeats the form below it), and the form for the level in force. Callers
// pick once per row, never per sample.
template <typename Kernel> using KernelForms = Kernel[PM_PATHS_WIDE + 1];
static_assert(PM_PATHS_PORTABLE == 0 && PM_PATHS_BASELINE == 1 && PM_PATHS_WIDE == 2);

template <typename Kernel> const Kernel& kernelfor(const KernelForms<Kernel>& forms)
{
    return forms[std::clamp(pm_fastpaths(), PM_PATHS_PORTABLE, PM_PATHS_WIDE)];
}

// Bytes per sample in the raw forms: 1 up to maxval 255, 2 above.
inline int bytespersample(std::uint32_t maxval) { return maxval > 255 ? 2 : 1; }

// Refuses sizes that are zero, negative, overflow a row allocation or
// describe an absurdly large raster; `what` names the image kind in messages.
void checkimagesize(int cols, int rows, int depth, std::uint32_t maxval);

// Reads the magic number and returns the format code; unknown magic numbers
// end the run.
int readmagic(std::FILE* stream);
// Reads the rest of a P1 to P6 header (width, height and, except for PBM,
// maxval) after the magic number.
void readpnmheader(std::FILE* stream, int format, int* cols, int* rows, std::uint32_t* maxval);

// Row readers shared by every family. `count` samples of at most `maxval`
// each, plain (text) or raw; a sample above maxval or a short file ends the run.
void readsamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                   sample* out);
// Reads `size` bytes of a raw row into the byte scratch buffer and returns
// it; a short file ends the run. Callers read a row in pieces of at most
// rawchunksamples samples, so that the buffer stays small.
const unsigned char* readrawbytes(std::FILE* stream, std::size_t size);
std::size_t rawchunksamples(int bytespersample);

// Memory in proportion to the input. Every header read announces its image;
// once the rows a program holds through the library pass freememory, the
// latest image's input must hold a sixteenth of the excess (an eighth for
// PBM, whose bits become bytes), or all of its raster. A regular file shows
// that by its size; from any other stream the library reads that much ahead,
// the buffer growing only as the data arrives, and the row readers take those
// bytes first. An input that falls short ends the run as a short file does.
constexpr std::uint64_t freememory = std::uint64_t{64} << 20;
void announceimage(std::FILE* stream, int format, int cols, int rows, int depth,
                   std::uint32_t maxval);
// Called when the library holds `livebytes` in rows, more than freememory;
// `stream` is the input the rows are for, or null for the latest.
void checkrowmemory(std::uint64_t livebytes, std::FILE* stream);
// The row readers mark the start of the raster: from then on the rows they
// allocate are backed by data already read.
void startrows(std::FILE* stream);
// Drops what is known of a stream that is being closed.
void forgetimage(std::FILE* stream);
// Streams with bytes read ahead, and the calls that take them.
extern int readaheadpending;
std::size_t takereadahead(std::FILE* stream, unsigned char* buffer, std::size_t size);
bool putbackreadahead(std::FILE* stream);
// Ends the run naming the first of `count` samples above maxval.
[[noreturn]] void sampleabovemaxval(const sample* samples, std::size_t count, std::uint32_t maxval);
// Ends the run if any of `count` samples is above maxval.
void checksamples(const sample* samples, std::size_t count, std::uint32_t maxval);

// Samples to the bytes of a raw row and back, one or two bytes (big-endian)
// per sample. `samples` is the memory of `count` consecutive 32-bit samples:
// a gray row, the red, green and blue of a pixel row, or a tuple row whose
// tuples lie one after another; it never overlaps `bytes`. Each returns the OR of the samples,
// which is at least their maximum: only when it is above maxval need the samples be checked one by
// one. No sample is checked or masked on the way.
sample packsamples(const sample* samples, std::size_t count, int bytespersample,
                   unsigned char* bytes);
sample unpacksamples(const unsigned char* bytes, std::size_t count, int bytespersample,
                     sample* samples);

// One PBM row of `cols` pixels, 1 black, 0 white.
void readbitrow(std::FILE* stream, bool plain, int cols, bit* out);

// Gives standard input or output a large buffer when nothing has used it yet
// and it is not a terminal.
void bufferstandardstream(std::FILE* stream);

// Room for `size` bytes of a raw row: in the stream's own buffer when it has
// the room (*inbuffer set), else in the byte scratch buffer. Once filled,
// outputcommit writes the bytes; until then nothing is written.
unsigned char* outputspace(std::FILE* stream, std::size_t size, bool* inbuffer);
void outputcommit(std::FILE* stream, const unsigned char* bytes, std::size_t size, bool inbuffer);

// Writes a block and ends the run when the stream refuses it.
void writeblock(std::FILE* stream, const void* data, std::size_t size);
// Formatted header text, checked the same way.
void writetext(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Samples of a row to raw bytes (one or two per sample, big-endian) or to the
// plain text form; a sample above maxval ends the run.
void writesamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                    const sample* samples);
// Bits of a row (1 black) packed eight to a byte, or as plain '0'/'1' text.
void writebitrow(std::FILE* stream, bool plain, int cols, const bit* bits);

// A buffer that lives for the process and grows on demand; the row readers
// and writers use it so that no row costs an allocation. Each kind has its own.
unsigned char* scratchbytes(std::size_t size);
sample* scratchsamples(std::size_t count);

// A block of memory linked into the list of live blocks that pm_freerow and
// pm_releaserows free; a failed allocation ends the run naming `what`.
// `input` is the stream the block holds rows of, or null for the latest read.
void* allocateblock(std::uint64_t bytes, const char* what, std::FILE* input = nullptr);
// Grows or shrinks such a block (null: a new one), keeping its contents.
void* resizeblock(void* block, std::uint64_t bytes, const char* what);

// Product of non-negative factors, or false when it overflows 64 bits.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t* result);

}  // namespace lumora
