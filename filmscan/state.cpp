// The planes of the run, and resetstate: every global the converter keeps
// (the settings, the two streams with the input's position, the three planes)
// put back to its state at program start, so that tests and fuzzers can run
// the program again and again in one process.
#include "state.h"

#include "planes.h"
#include "settings.h"
#include "streams.h"

Plane lumaplane;
Plane chroma1plane;
Plane chroma2plane;
Plane* luma = &lumaplane;
Plane* chroma1 = &chroma1plane;
Plane* chroma2 = &chroma2plane;

void resetstate()
{
    settings = Settings{};
    runinput = Input{};
    outputstream = nullptr;
    lumaplane = Plane{};
    chroma1plane = Plane{};
    chroma2plane = Plane{};
    luma = &lumaplane;
    chroma1 = &chroma1plane;
    chroma2 = &chroma2plane;
}
