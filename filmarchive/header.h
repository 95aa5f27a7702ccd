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

// Where each field lies in the header sector: its offset from the sector's
// first byte and its size in bytes. Numbers are big-endian, text is padded
// with spaces and may end early at a zero byte.
struct HeaderField {
    std::size_t offset;
    std::size_t size;
};
namespace headerlayout {
constexpr HeaderField signature{0, 7};
constexpr HeaderField specificationversion{7, 2};
constexpr HeaderField authoringsoftware{9, 2};
constexpr HeaderField magnification{11, 2};
constexpr HeaderField scantime{13, 4};
constexpr HeaderField modificationtime{17, 4};
constexpr HeaderField medium{21, 1};
constexpr HeaderField producttype{22, 20};
constexpr HeaderField scannervendor{42, 20};
constexpr HeaderField scannerproduct{62, 16};
constexpr HeaderField firmwareversion{78, 4};
constexpr HeaderField firmwaredate{82, 8};
constexpr HeaderField serialnumber{90, 20};
constexpr HeaderField pixelsize{110, 2};
constexpr HeaderField workstation{112, 20};
constexpr HeaderField characterset{132, 1};
constexpr HeaderField escapesequence{133, 32};
constexpr HeaderField photofinisher{165, 60};
constexpr HeaderField scenebalancemarker{225, 3};
constexpr HeaderField scenebalancerevision{228, 2};
constexpr HeaderField scenebalancecommand{230, 1};
constexpr HeaderField filmcode{325, 2};
constexpr HeaderField copyrightstatus{331, 1};
constexpr HeaderField copyrightfile{332, 12};
// Bits 0-1 orientation, 2-3 highest resolution, 5-6 compression class.
constexpr HeaderField attributes{1538, 1};
}  // namespace headerlayout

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
