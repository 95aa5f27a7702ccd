// The header sector of an image pack read for the archive's metadata: every
// field it records, the film named by its scene balance code, and the two
// facts the archive needs to plan a decode (highest resolution, orientation).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace filmarchive {

constexpr std::size_t headersectorsize = 2048;
constexpr std::size_t headersectoroffset = 2048;  // sector 1 of the pack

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
