// Image pack decoding: plain stored pictures, Huffman tables, residual
// sequences of the image pack and of the 64Base extension files.
#include "filmscan.h"

HuffmanTable huffmantables[3];

int readplain(const ImageGeometry&, int, Plane*, Plane*, Plane*) { report(errornotimplemented); return 1; }
void readhqt(int) { report(errornotimplemented); }
void readhqtx(int, int) { report(errornotimplemented); }
void buildlookup(int) { report(errornotimplemented); }
void decode(const ImageGeometry&, int, Plane*, Plane*, Plane*, int) { report(errornotimplemented); }
void parsechanneldescriptor(ChannelDescriptor&) { report(errornotimplemented); }
void decodex(std::FILE* const*, int, const ChannelDescriptor&, const ImageGeometry&, int, Plane*, int) { report(errornotimplemented); }
