// The 64Base extension: the information file of a picture's 64Base directory
// (counts, channel descriptors, file list, Huffman tables, row tables) and the
// reading of the 64Base residuals through it.
#pragma once

#include "geometry.h"

#include <cstdint>
#include <string>

// The 22-byte component record of a channel in a 64Base information file.
struct ChannelDescriptor {
    unsigned char raw[22] = {};
    std::uint16_t basecolumn = 0;     // bytes 8-9
    std::uint32_t segmentlength = 0;  // bytes 10-13
    std::uint32_t rowtable = 0;       // bytes 14-17
};
// Fills the fields from the raw bytes.
void parsechanneldescriptor(ChannelDescriptor& descriptor);

// The directory of the 64Base files of the image pack `inputpath`:
// ../ipe/<name>/64base beside it, <name> its file name up to the first dot.
// When that path does not exist, each of its components "ipe", <name> and
// "64base" is looked for in any letter case; the information file and the
// extension files are found in any letter case too.
std::string extensiondir(const char* inputpath);
// Adds the 64Base residuals of the region to the planes (luma only for
// monochrome output), from the extension files in `directory`.
void read64base(const ImageGeometry& geometry, int fullheight, const std::string& directory,
                bool monochrome, bool repair);
