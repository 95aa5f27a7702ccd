// The input: a Photo CD image pack or overview file read strictly forward,
// sector by sector, from a file or from standard input, and its header sector.
#pragma once

#include <cstdint>

constexpr int sectorsize = 2048;

// Byte position of the next unread input byte. Kept in 64 bits so that an
// input longer than 2 GiB cannot wrap it.
extern std::int64_t fileposition;
// The one-sector buffer shared by every reader of the input.
extern unsigned char sectorbuffer[sectorsize];

// Moves the input forward to a sector the program itself chose; a sector
// behind the position is a fault of the program (ErrorCode::internal).
void seeksector(std::int64_t sector);
// Moves the input forward to a sector that the data names (a section
// pointer); a sector behind the position is damaged data (ErrorCode::reading).
void seekpointer(std::int64_t sector);
// Both return false when the input ended or failed before `count` bytes.
bool skipbytes(std::int64_t count);
bool readbytes(unsigned char* buffer, std::int64_t count);

// Orientation from the low two bits of a header or attribute byte.
int orientationofbyte(unsigned char byte);
// The header step: reads sector 1 when the header is printed (-i) or the
// orientation is automatic, and returns the orientation in force.
int readheader(bool headerinfo, int orientation);
void printheader();
// The -pos line of a picture that starts at `sector`.
void printposition(int sector);
