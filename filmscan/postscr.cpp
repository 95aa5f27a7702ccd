// PostScript and EPS output: colour and grey images in hexadecimal, and the
// error-diffused black-and-white raster.
#include "filmscan.h"

void writeps(std::FILE*, int, int, Walk, Walk, Walk) { report(errornotimplemented); }
void writeeps(std::FILE*, int, int, Walk, Walk, Walk) { report(errornotimplemented); }
void writepsg(std::FILE*, int, int, Walk) { report(errornotimplemented); }
void writeepsg(std::FILE*, int, int, Walk) { report(errornotimplemented); }
void writepsd(std::FILE*, int, int, Walk) { report(errornotimplemented); }
void writeepsd(std::FILE*, int, int, Walk) { report(errornotimplemented); }
