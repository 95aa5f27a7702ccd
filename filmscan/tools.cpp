// Image planes: allocation, halving, interpolation, filling, the search for
// the 16Base section, and cutting and pasting of planes.
#include "filmscan.h"

void planealloc(Plane*, std::uint32_t, std::uint32_t) { report(errornotimplemented); }
void halve(Plane*) { report(errornotimplemented); }
void interpolate(Plane*) { report(errornotimplemented); }
void planefill(Plane*, std::uint8_t) { report(errornotimplemented); }
int find16base() { report(errornotimplemented); return 0; }
void crop(ImageGeometry&, Plane*, Plane*, Plane*) { report(errornotimplemented); }
void shrink(ImageGeometry&, Plane*, Plane*, Plane*) { report(errornotimplemented); }
void planepaste(Plane*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, const Plane*, int) { report(errornotimplemented); }
