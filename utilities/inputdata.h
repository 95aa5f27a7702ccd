// How much image data an input really holds. A header may declare rows of any
// size up to the library's limits in a few bytes; a tool allocates large rows
// only once it knows that the data can fill them.
#pragma once

#include <cstdint>
#include <cstdio>

// Rows up to this many bytes in all are allocated on a header's word alone.
constexpr std::uint64_t headerallocationlimit = std::uint64_t{64} << 20;

// The fewest bytes one row takes in a file of the format (a format code of
// the library) with this width, depth and maxval.
std::uint64_t minimumrowbytes(int format, int width, int depth, std::uint32_t maxval);

// Called before `allocation` bytes of rows are allocated for an image whose
// next row takes at least `rowbytes` bytes of `input`. Above the limit, when
// the input is a file that ends before that row does, the run ends with the
// message the library gives at the end of the data, before anything is
// allocated. Other inputs (a pipe, a terminal) cannot be measured; there the
// rows are allocated as declared and the library reports the end of the data.
void requirerowdata(std::FILE* input, std::uint64_t rowbytes, std::uint64_t allocation);
