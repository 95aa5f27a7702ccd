// One driver per resolution or mode: each positions the input, decodes into
// the planes, converts and writes the picture.
#pragma once

#include "geometry.h"

void extractsubbase(int width, int height, int basesector, int nextsector);
void extractbase(int width, int height, int basesector);
void extract4base(int width, int height);
void extracthigh(ImageGeometry& geometry, int width, int height, int alignment,
                 int plainstep, int step4base, int step16base);
void extract16base(int width, int height);
void extract64base(int width, int height);
void extractoverview(int width, int height, int firstsector, int sectorsperthumbnail);
void extractcontact(int width, int height, int firstsector, int sectorsperthumbnail);
