// The drivers of single pictures: one per resolution or mode, each
// positioning the input, decoding into the planes, converting and writing the
// picture; the navigation to the 16Base section; and the steps every driver
// shares, the overview drivers too.
#pragma once

#include "geometry.h"
#include "planes.h"
#include "streams.h"

void extractsubbase(Input& input, int width, int height, int basesector, int nextsector);
void extractbase(Input& input, int width, int height, int basesector);
void extract4base(Input& input, int width, int height);
void extract16base(Input& input, int width, int height);
void extract64base(Input& input, int width, int height);

// The first sector of the 16Base section, found from the pointer in the 4Base
// section: the first sector from the one it names on that starts with more
// than 30 bytes 0xFF among its first 32.
int find16base(Input& input);

// The picture of width x height, or the part of it the -S bounds name.
ImageGeometry regiongeometry(int width, int height, int alignment);
// The size of the chroma planes against the region: half of it each way when
// the writer makes the last interpolation step, twice it where the chroma of
// the next larger picture is built and halved back.
enum class ChromaSize { half, region, twice };
// Allocates luma and, for colour output, both chroma planes at the geometry's
// region size, chroma at `chroma`.
void allocateregionplanes(const ImageGeometry& geometry, ChromaSize chroma = ChromaSize::region);
// Doubles both chroma planes, if there are any.
void interpolatechroma();
// Checks what the writer could refuse before it writes a byte, creates the
// output `path` (standard output when absent) and writes the picture. The run
// keeps the output stream unless the writer has closed it. `convertrgb` and
// `halfchroma` are those of writepicture.
void writeoutput(const char* path, const ImageGeometry& geometry, Plane* lumaplane,
                 Plane* chroma1plane, Plane* chroma2plane, int orientation, bool convertrgb = false,
                 bool halfchroma = false);
