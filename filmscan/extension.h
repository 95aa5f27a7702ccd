// The 64Base extension: the information file of a picture's 64Base directory
// (counts, channel descriptors, file list, Huffman tables, row tables) and the
// reading of the 64Base residuals through it.
#pragma once

#include "geometry.h"
#include "packlayout.h"
#include "planes.h"

#include <string>

// Fills the fields of a channel descriptor from its raw bytes.
void parsechanneldescriptor(packlayout::ChannelDescriptor& descriptor);

// The directory of the 64Base files of the image pack `inputpath`:
// ../ipe/<name>/64base beside it, <name> its file name up to the first dot.
// When that path does not exist, each of its components "ipe", <name> and
// "64base" is looked for in any letter case; the information file and the
// extension files are found in any letter case too.
std::string extensiondir(const char* inputpath);
// Adds the 64Base residuals of the region to the planes, from the extension
// files in `directory`: luma only when the chroma planes are absent
// (monochrome output).
void read64base(const ImageGeometry& geometry, int fullheight, const std::string& directory,
                Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane, bool repair);
