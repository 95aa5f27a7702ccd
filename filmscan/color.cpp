// Colour conversion and tone correction of the YCC planes, and luma
// sharpening.
#include "filmscan.h"

void colconvert(ImageGeometry&, Plane*, Plane*, Plane*) { report(errornotimplemented); }
void ycctorgb(Plane*, Plane*, Plane*) { report(errornotimplemented); }
void monocorr(Plane*) { report(errornotimplemented); }
void sharpit(Plane*) { report(errornotimplemented); }
const std::uint8_t* tonetable(int) { report(errornotimplemented); return nullptr; }
