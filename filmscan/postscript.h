// The PostScript and EPS writers: colour, grey and dithered black and white.
#pragma once

#include "output.h"

#include <cstdio>

// These leave the stream open.
void writeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writeeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writepsg(std::FILE* stream, int width, int height, Walk walk);
void writeepsg(std::FILE* stream, int width, int height, Walk walk);
void writepsd(std::FILE* stream, int width, int height, Walk walk);
void writeepsd(std::FILE* stream, int width, int height, Walk walk);
