// Residual decoding: the Huffman-coded lines of residuals of an image pack
// and the segments of residuals of the 64Base extension files, added with
// clamping to the interpolated planes of the next lower resolution.
#pragma once

#include "format.h"
#include "geometry.h"
#include "packlayout.h"
#include "planes.h"
#include "streams.h"

#include <cstdio>

// Both add the residuals of the region to the planes, decoding with the
// lookups of `tables`. With `repair` (option -rep) damaged data is reported
// and stepped over instead of ending the run. The fast paths are asked for
// once per call (pm_fastpaths).
//
// The lines of the sequence at the input's position; a channel without a
// plane is only searched past.
void decode(Input& input, const HuffmanTables& tables, const ImageGeometry& geometry, int step,
            Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane, int seeksync, bool repair);

// The segments of one channel in `files`, a list of open streams ended by a
// null entry and read as one stream.
void decodex(std::FILE* const* files, const HuffmanTables& tables, int channel,
             const packlayout::ChannelDescriptor& descriptor, const ImageGeometry& geometry,
             int step, Plane* plane, int seeksync, bool repair);
