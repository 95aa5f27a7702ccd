// Placeholder until the library sources land.
#include "lumora/lumora.h"
