// Whether the hot loops may use the wider (AVX2) vectors: the processor has
// them and the one switch of the fast paths allows them. The program itself
// is built for any x86-64 and for other processors, where this is false.
#pragma once

#include <lumora/lumora.h>

inline bool widevectors() { return pm_fastpaths() >= PM_PATHS_WIDE; }
