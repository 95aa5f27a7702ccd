// Image pack header sector: each field at its fixed offset, big-endian numbers,
// space- or zero-padded text, all-0xFF fields not recorded.
#include "header.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

namespace filmarchive {

namespace {

// One entry of the film table, mapping a scene balance film code to its name.
struct FilmCode {
    unsigned code;
    const char* name;
};

const FilmCode filmcodes[] = {
#include "filmcodes.inc"
};

// Indexed by the medium byte; codes past the end get a null meaning through coded.
const char* const medianames[] = {
    "colour negative",           "colour reversal",
    "colour hard copy",          "thermal hard copy",
    "black-and-white negative",  "black-and-white reversal",
    "black-and-white hard copy", "internegative",
    "synthetic image",
};
// Entry 0 is null, so code 0 is given with a null meaning.
const char* const charactersetnames[] = {
    nullptr,
    "38 characters ISO 646",
    "65 characters ISO 646",
    "95 characters ISO 646",
    "191 characters ISO 8859-1",
    "ISO 2022",
    "includes characters not ISO 2375 registered",
};
const char* const scenebalancecommands[] = {
    "neutral on, colour on",
    "neutral off, colour off",
    "neutral on, colour off",
    "neutral off, colour on",
};
const char* const orientationnames[] = {
    "upright",
    "turned: rotate 90 degrees anticlockwise",
    "upside down",
    "turned: rotate 90 degrees clockwise",
};
// Also used for highest_resolution_in_pack; the order matches the Resolution enum.
const char* const resolutionnames[] = {"Base", "4Base", "16Base", "64Base"};
const char* const compressionclasses[] = {
    "class 1: 35 mm film and pictorial hard copy",
    "class 2: large-format film",
    "class 3: text and graphics, high resolution",
    "class 4: text and graphics, high dynamic range",
};

// True when every byte is 0xFF; an empty range also counts as not recorded.
bool notrecorded(const std::uint8_t* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0xFF; });
}

// Text padded with spaces or zero bytes; bytes above 127 are taken as
// ISO 8859-1 and given as UTF-8.
nlohmann::json text(const std::uint8_t* bytes, std::size_t size)
{
    // Trailing spaces and zero bytes are trimmed, inner zero bytes become spaces, and a byte above
    // 127 becomes two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9.
    if (notrecorded(bytes, size))
        return nullptr;
    while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == 0))
        --size;
    std::string value;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            value += static_cast<char>(c == 0 ? ' ' : c);
        } else {
            value += static_cast<char>(0xC0 | (c >> 6));
            value += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return value;
}

// Two bytes as major.minor in decimal, e.g. 3 and 0 give "3.0".
nlohmann::json version(const std::uint8_t* bytes)
{
    if (notrecorded(bytes, 2))
        return nullptr;
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]);
}

std::uint32_t bigendian32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Four big-endian bytes as seconds since 1970, given as UTC, e.g. 00 00 00 3C gives
// "1970-01-01T00:01:00Z".
nlohmann::json timestamp(const std::uint8_t* bytes)
{
    if (notrecorded(bytes, 4))
        return nullptr;
    const std::time_t seconds = static_cast<std::time_t>(bigendian32(bytes));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// A code with its meaning from a table, the meaning null when the table has
// none for it.
template <std::size_t N> nlohmann::json coded(unsigned code, const char* const (&names)[N])
{
    nlohmann::json value = {{"code", code}, {"meaning", nullptr}};
    if (code < N && names[code])
        value["meaning"] = names[code];
    return value;
}

// Null when all 0xFF or all zero; otherwise two lowercase hex digits per byte, so the 32-byte
// escape sequence gives 64 characters.
nlohmann::json hexbytes(const std::uint8_t* bytes, std::size_t size)
{
    if (notrecorded(bytes, size) ||
        std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }))
        return nullptr;
    std::string value;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        value += digits;
    }
    return value;
}

}  // namespace

const char* resolutionname(Resolution resolution)
{
    return resolutionnames[static_cast<int>(resolution)];
}

// Only these exact lowercase words match; on no match, resolution is left untouched.
bool parseresolution(const std::string& text, Resolution& resolution)
{
    const std::pair<const char*, Resolution> words[] = {
        {"base", Resolution::Base},
        {"4base", Resolution::FourBase},
        {"16base", Resolution::SixteenBase},
        {"64base", Resolution::SixtyFourBase},
    };
    for (const auto& [word, value] : words)
        if (text == word) {
            resolution = value;
            return true;
        }
    return false;
}

// The width doubles with each step: Base 768, 4Base 1536, 16Base 3072, 64Base 6144.
int resolutionwidth(Resolution resolution) { return 768 << static_cast<int>(resolution); }

std::optional<std::string> filmname(unsigned code)
{
    for (const FilmCode& film : filmcodes)
        if (film.code == code)
            return film.name;
    return std::nullopt;
}

// s must hold headersectorsize bytes; the offsets below are those of headerlayout.
PackHeader parseheader(const std::uint8_t* s)
{
    PackHeader header;
    nlohmann::json& f = header.fields;
    f["signature"] = text(s, 7);
    // A sector without the signature still has every field filled, for the caller to report.
    header.valid = std::equal(s, s + 7, "PCD_IPI");
    f["specification_version"] = version(s + 7);
    f["authoring_software_release"] = version(s + 9);
    f["image_magnification_descriptor"] = version(s + 11);
    f["scan_time"] = timestamp(s + 13);
    f["last_modification_time"] = timestamp(s + 17);
    f["image_medium"] = s[21] == 0xFF ? nlohmann::json(nullptr) : coded(s[21], medianames);
    f["product_type"] = text(s + 22, 20);
    f["scanner_vendor"] = text(s + 42, 20);
    f["scanner_product"] = text(s + 62, 16);
    f["scanner_firmware_version"] = text(s + 78, 4);
    f["scanner_firmware_date"] = text(s + 82, 8);
    f["scanner_serial_number"] = text(s + 90, 20);
    // Each byte is printed in hex, so bytes 0x12 and 0x05 read as "12.05".
    if (notrecorded(s + 110, 2)) {
        f["scanner_pixel_size_micrometres"] = nullptr;
    } else {
        char size[8];
        std::snprintf(size, sizeof size, "%x.%02x", s[110], s[111]);
        f["scanner_pixel_size_micrometres"] = size;
    }
    f["image_workstation_make"] = text(s + 112, 20);
    f["character_set"] =
        s[132] == 0xFF ? nlohmann::json(nullptr) : coded(s[132], charactersetnames);
    f["character_escape_sequence"] = hexbytes(s + 133, 32);
    f["photofinisher_name"] = text(s + 165, 60);

    // The three scene balance fields start null and are filled only when the "SBA" marker is
    // present, the film only when its code is recorded.
    const bool scenebalance = std::equal(s + 225, s + 228, "SBA");
    f["scene_balance_block"] = scenebalance;
    f["scene_balance_algorithm_revision"] = nullptr;
    f["scene_balance_algorithm_command"] = nullptr;
    f["scene_balance_film"] = nullptr;
    if (scenebalance) {
        f["scene_balance_algorithm_revision"] = version(s + 228);
        f["scene_balance_algorithm_command"] = coded(s[230], scenebalancecommands);
        if (!notrecorded(s + 325, 2)) {
            // The film code is two big-endian bytes, e.g. 0x01 0x2C gives 300.
            const unsigned code = unsigned{s[325]} << 8 | s[326];
            const std::optional<std::string> name = filmname(code);
            f["scene_balance_film"] = {{"code", code},
                                       {"name", name ? nlohmann::json(*name) : nullptr}};
        }
    }

    f["copyright_status"] = {{"code", s[331]},
                             {"meaning", s[331] == 1      ? nlohmann::json("restrictions apply")
                                         : s[331] == 0xFF ? nlohmann::json("not specified")
                                                          : nlohmann::json(nullptr)}};
    f["copyright_file_name"] = s[331] == 1 ? text(s + 332, 12) : nlohmann::json(nullptr);

    // E.g. attributes 0x09 give orientation 1 and highest 2, that is 16Base, with compression
    // class 0.
    const std::uint8_t attributes = s[1538];
    header.orientation = attributes & 3;
    const int highest = (attributes >> 2) & 3;
    // A highest of 3 is planned as SixteenBase, while the JSON field below records it as null.
    header.highest = highest == 0   ? Resolution::Base
                     : highest == 1 ? Resolution::FourBase
                                    : Resolution::SixteenBase;
    f["picture_attributes"] = attributes;
    f["orientation"] = coded(attributes & 3u, orientationnames);
    f["highest_resolution_in_pack"] =
        highest < 3 ? nlohmann::json(resolutionnames[highest]) : nullptr;
    f["compression_class"] = coded((attributes >> 5) & 3u, compressionclasses);
    return header;
}

}  // namespace filmarchive
