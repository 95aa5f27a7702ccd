// The ICC profiles that declare a picture's colour encoding (colour.h) in
// the files written: sRGB, or linear light with sRGB primaries and D65 white.
#pragma once

#include "colour.h"

#include <cstdint>
#include <vector>

namespace filmarchive {

// The profile of an encoding, made once (by Little CMS) and the same bytes
// every time.
const std::vector<std::uint8_t>& iccprofile(Encoding encoding);

}  // namespace filmarchive
