// Disc positioning: an image pack or overview file read strictly forward,
// sector by sector or byte by byte, from a file or from standard input, and
// the header sector of an image pack.
#pragma once

#include "packlayout.h"
#include "streams.h"

#include <cstdint>

// The input is read in sectors of this size.
using packlayout::sectorsize;

// Moves the input forward to a sector the program itself chose; a sector
// behind the position is a fault of the program (ErrorCode::internal).
void seeksector(Input& input, std::int64_t sector);
// Moves the input forward to a sector that the data names (a section
// pointer); a sector behind the position is damaged data (ErrorCode::reading).
void seekpointer(Input& input, std::int64_t sector);
// Both return false when the input ended or failed before `count` bytes.
bool skipbytes(Input& input, std::int64_t count);
bool readbytes(Input& input, unsigned char* buffer, std::int64_t count);

// Orientation from the low two bits of a header or attribute byte.
int orientationofbyte(unsigned char byte);
// The header step: reads the header sector when the header is printed (-i)
// or the orientation is automatic, and returns the orientation in force.
int readheader(Input& input, bool headerinfo, int orientation);
// The -i print of a header sector (sectorsize bytes).
void printheader(const unsigned char* sector);
// The -pos line of a picture that starts at `sector`.
void printposition(int sector);
