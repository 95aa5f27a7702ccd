// The header sector of an image pack read for the archive's metadata: every
// field it records, the film named by its scene balance code, and the two
// facts the archive needs to plan a decode (highest resolution, orientation).
#pragma once

#include "packlayout.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace filmarchive {

// The header sector and its fields, where the image pack's layout puts them.
constexpr std::size_t headersectorsize = packlayout::sectorsize;
constexpr std::size_t headersectoroffset =
    std::size_t{packlayout::sectorsize} * packlayout::headersector;
using packlayout::HeaderField;
namespace headerlayout = packlayout::header;

// Resolutions as the archive names them, smallest first.
enum class Resolution { Base, FourBase, SixteenBase, SixtyFourBase };
const char* resolutionname(Resolution resolution);                      // "Base", "4Base", ...
bool parseresolution(const std::string& text, Resolution& resolution);  // base|4base|16base|64base
int resolutionwidth(Resolution resolution);                             // stored (landscape) width

struct PackHeader {
    bool valid = false;  // the sector starts with the signature
    Resolution highest = Resolution::Base;
    int orientation = 0;    // low two bits of the attribute byte
    nlohmann::json fields;  // every field, not-recorded ones null
};

// Reads a header sector (headersectorsize bytes); a sector without the
// signature gives valid = false and the fields that could be read.
PackHeader parseheader(const std::uint8_t* sector);

// The name of a scene balance film code, if the table knows it.
std::optional<std::string> filmname(unsigned code);

}  // namespace filmarchive
