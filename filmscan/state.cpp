// Every global the converter keeps, defined in one place beside resetstate:
// the settings, the two streams, the input position and sector buffer, the
// three planes and the Huffman tables with their code lookups. resetstate puts
// them back to their state at program start, so that tests and fuzzers can
// run the program again and again in one process.
#include "state.h"

#include "format.h"
#include "input.h"
#include "internals.h"
#include "planes.h"
#include "settings.h"
#include "streams.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

Settings settings;

std::FILE* inputstream = nullptr;
bool inputisstdin = false;
std::FILE* outputstream = nullptr;
std::int64_t fileposition = 0;
unsigned char sectorbuffer[sectorsize];

Plane lumaplane;
Plane chroma1plane;
Plane chroma2plane;
Plane* luma = &lumaplane;
Plane* chroma1 = &chroma1plane;
Plane* chroma2 = &chroma2plane;

HuffmanTable huffmantables[3];
// Rebuilt from the tables whenever tables are read, so not reset.
CodeLookup codelookups[3];
FastLookup fastlookups[3];

void resetstate()
{
    settings = Settings{};
    inputstream = nullptr;
    inputisstdin = false;
    outputstream = nullptr;
    fileposition = 0;
    std::memset(sectorbuffer, 0, sizeof sectorbuffer);
    lumaplane = Plane{};
    chroma1plane = Plane{};
    chroma2plane = Plane{};
    luma = &lumaplane;
    chroma1 = &chroma1plane;
    chroma2 = &chroma2plane;
    for (HuffmanTable& table : huffmantables)
        table = HuffmanTable{};
}
