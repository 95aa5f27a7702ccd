// How much image data an input really holds. A header may declare rows of any
// size up to the library's limits in a few bytes; a tool allocates large rows
// only once it knows that the data can fill them.
// Also the opening of a tool's one optional input.
#pragma once

#include <cstdint>
#include <cstdio>

// Rows up to this many bytes in all are allocated on a header's word alone.
constexpr std::uint64_t headerallocationlimit = std::uint64_t{64} << 20;

// The fewest bytes one row takes in a file of the format (a format code of
// the library) with this width, depth and maxval.
std::uint64_t minimumrowbytes(int format, int width, int depth, std::uint32_t maxval);

// Called before `allocation` bytes of rows are allocated for an image whose
// next row takes at least `rowbytes` bytes of `input`; returns the stream to
// read the image from from then on. Up to the limit it is `input` itself.
// Above it, a file is measured; any other input (a pipe, a terminal) is read
// ahead, into a buffer that grows as the data arrives, and the stream
// returned gives those bytes again before the rest of the input (closing it
// closes `input`). When the input ends before the row does, the run ends with
// a message, before the rows are allocated.
std::FILE* requirerowdata(std::FILE* input, std::uint64_t rowbytes, std::uint64_t allocation);

// The input of a tool whose one optional argument names it: that file, or
// standard input without one. More arguments end the run with the usage
// line `synopsis`.
std::FILE* openoptionalinput(int argc, char* argv[], const char* synopsis);
