// The planes of the run and the reset of all run-time state, for in-process
// runs by tests and fuzzers.
#pragma once

#include "planes.h"

extern Plane lumaplane;
extern Plane chroma1plane;
extern Plane chroma2plane;
// The plane references handed to every operation; the chroma references are
// absent (null) for monochrome output.
extern Plane* luma;
extern Plane* chroma1;
extern Plane* chroma2;

// Puts every global back to its state at program start.
void resetstate();
