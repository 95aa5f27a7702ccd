// Picture output: the walks that rotate and flip the planes, and the PPM
// and PGM writers.
#include "filmscan.h"

void writepicture(std::FILE*, const ImageGeometry&, Plane*, Plane*, Plane*, int) { report(errornotimplemented); }
void orientmono(MonoWriter, std::FILE*, int, int, Plane*, int) { report(errornotimplemented); }
void orientcolor(ColorWriter, std::FILE*, int, int, Plane*, Plane*, Plane*, int) { report(errornotimplemented); }
void writeppm(std::FILE*, int, int, Walk, Walk, Walk) { report(errornotimplemented); }
void writepgm(std::FILE*, int, int, Walk) { report(errornotimplemented); }
