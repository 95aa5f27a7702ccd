// The input: a Photo CD image pack or overview file read sector by sector,
// from a file or from standard input, and its header sector.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int sectorsize = 2048;

extern std::FILE* inputstream;  // absent until the input is opened
// Byte position of the next unread input byte. Kept in 64 bits so that an
// input longer than 2 GiB cannot wrap it.
extern std::int64_t fileposition;
extern unsigned char sectorbuffer[sectorsize];

void seeksector(std::int64_t sector);
int skipbytes(std::int64_t count);                          // 0 success
int readbytes(unsigned char* buffer, std::int64_t count);   // 1 success, 0 failure
void readheader();
void printheader();
// The -pos line of a picture that starts at `sector`.
void printposition(int sector);
