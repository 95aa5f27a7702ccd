// Image pack header sector: each field where the header layout puts it,
// big-endian numbers, space-padded text ending at a zero byte, all-0xFF
// fields not recorded.
#include "header.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

namespace filmarchive {

namespace {

// One entry of the included film table; filmname() walks the entries in order and returns the name
// of the first one whose code matches.
struct FilmCode {
    unsigned code;
    const char* name;
};

const FilmCode filmcodes[] = {
#include "filmcodes.inc"
};

// Names for the image medium byte, indexed by its value; coded() gives a null meaning to any value
// past the last entry.
const char* const medianames[] = {
    "colour negative",           "colour reversal",
    "colour hard copy",          "thermal hard copy",
    "black-and-white negative",  "black-and-white reversal",
    "black-and-white hard copy", "internegative",
    "synthetic image",
};
// Index 0 holds no name, so a character set byte of 0 is reported with its code and a null
// meaning, as is any value past the table's end.
const char* const charactersetnames[] = {
    nullptr,
    "38 characters ISO 646",
    "65 characters ISO 646",
    "95 characters ISO 646",
    "191 characters ISO 8859-1",
    "ISO 2022",
    "includes characters not ISO 2375 registered",
};
// Indexed by the scene balance command byte; any value from 4 up gets a null meaning.
const char* const scenebalancecommands[] = {
    "neutral on, colour on",
    "neutral off, colour off",
    "neutral on, colour off",
    "neutral off, colour on",
};
// Indexed by the attribute byte's low two bits, so every possible value has a name.
const char* const orientationnames[] = {
    "upright",
    "turned: rotate 90 degrees anticlockwise",
    "upside down",
    "turned: rotate 90 degrees clockwise",
};
// Ordered like the Resolution enum, so an enum value or the two-bit highest-resolution field can
// index it directly.
const char* const resolutionnames[] = {"Base", "4Base", "16Base", "64Base"};
const char* const compressionclasses[] = {
    "class 1: 35 mm film and pictorial hard copy",
    "class 2: large-format film",
    "class 3: text and graphics, high resolution",
    "class 4: text and graphics, high dynamic range",
};

// A field whose bytes are all 0xFF was left unrecorded; a zero-length field also counts, because
// all_of is true on an empty range.
bool notrecorded(const std::uint8_t* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0xFF; });
}

bool allzero(const std::uint8_t* bytes, std::size_t size)
{
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// Text ends at its first zero byte (what follows is left over from earlier
// use of the buffer) and loses its padding spaces. Its bytes above 127 are
// taken as ISO 8859-1, the widest character set a header declares, and
// given as UTF-8.
nlohmann::json text(const std::uint8_t* bytes, std::size_t size)
{
    // An unrecorded text field becomes null, while a recorded one that holds only spaces becomes
    // an empty string.
    if (notrecorded(bytes, size))
        return nullptr;
    // Cut at the first zero byte; a field with no zero byte keeps its whole length.
    size = static_cast<std::size_t>(std::find(bytes, bytes + size, 0) - bytes);
    while (size > 0 && bytes[size - 1] == ' ')
        --size;
    std::string value;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            value += static_cast<char>(c);
        } else {
            value += static_cast<char>(0xC0 | (c >> 6));
            value += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return value;
}

nlohmann::json version(const std::uint8_t* bytes)
{
    if (notrecorded(bytes, 2))
        return nullptr;
    // Major and minor bytes as decimals, so the bytes 2 and 1 give "2.1".
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]);
}

std::uint32_t bigendian32(const std::uint8_t* bytes)
{
    // Most significant byte first, so 00 00 01 00 gives 256.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// A time of seconds since 1970; all zero bytes or all 0xFF mean no time
// was recorded (never the first second of 1970).
nlohmann::json timestamp(const std::uint8_t* bytes)
{
    if (notrecorded(bytes, 4) || allzero(bytes, 4))
        return nullptr;
    const std::time_t seconds = static_cast<std::time_t>(bigendian32(bytes));
    std::tm utc{};
    // gmtime_r is the POSIX re-entrant form and writes its result into `utc` rather than into a
    // shared buffer; 86400 seconds gives "1970-01-02T00:00:00Z".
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
    // The `code < N` test keeps the lookup inside the table, and a null slot leaves the meaning
    // null.
    if (code < N && names[code])
        value["meaning"] = names[code];
    return value;
}

nlohmann::json hexbytes(const std::uint8_t* bytes, std::size_t size)
{
    if (notrecorded(bytes, size) || allzero(bytes, size))
        return nullptr;
    std::string value;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        // Two lowercase hex digits per byte; with the terminating zero they fill the three-byte
        // buffer exactly.
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        value += digits;
    }
    return value;
}

}  // namespace

const char* resolutionname(Resolution resolution)
{
    // Relies on the enum values running 0 to 3 in the same order as resolutionnames.
    return resolutionnames[static_cast<int>(resolution)];
}

bool parseresolution(const std::string& text, Resolution& resolution)
{
    // Only exact lowercase words are accepted, so "Base" or "4BASE" returns false and leaves
    // `resolution` unchanged.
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

// The width doubles with each step: 768, 1536, 3072 and 6144.
int resolutionwidth(Resolution resolution) { return 768 << static_cast<int>(resolution); }

std::optional<std::string> filmname(unsigned code)
{
    for (const FilmCode& film : filmcodes)
        if (film.code == code)
            return film.name;
    return std::nullopt;
}

PackHeader parseheader(const std::uint8_t* sector)
{
    namespace at = headerlayout;
    const auto field = [sector](HeaderField where) { return sector + where.offset; };
    const auto byte = [sector](HeaderField where) { return sector[where.offset]; };
    const auto textfield = [&](HeaderField where) { return text(field(where), where.size); };

    PackHeader header;
    nlohmann::json& f = header.fields;
    f["signature"] = textfield(at::signature);
    // A failed signature check does not stop the parse; every other field is still read, so a
    // caller gets the fields along with valid = false.
    header.valid =
        std::equal(field(at::signature), field(at::signature) + at::signature.size, "PCD_IPI");
    f["specification_version"] = version(field(at::specificationversion));
    f["authoring_software_release"] = version(field(at::authoringsoftware));
    f["image_magnification_descriptor"] = version(field(at::magnification));
    f["scan_time"] = timestamp(field(at::scantime));
    f["last_modification_time"] = timestamp(field(at::modificationtime));
    // 0xFF marks the medium as unrecorded; any other byte is reported with its code, and with its
    // meaning when the table has one.
    f["image_medium"] =
        byte(at::medium) == 0xFF ? nlohmann::json(nullptr) : coded(byte(at::medium), medianames);
    f["product_type"] = textfield(at::producttype);
    f["scanner_vendor"] = textfield(at::scannervendor);
    f["scanner_product"] = textfield(at::scannerproduct);
    f["scanner_firmware_version"] = textfield(at::firmwareversion);
    f["scanner_firmware_date"] = textfield(at::firmwaredate);
    f["scanner_serial_number"] = textfield(at::serialnumber);
    const std::uint8_t* pixelsize = field(at::pixelsize);
    if (notrecorded(pixelsize, at::pixelsize.size)) {
        f["scanner_pixel_size_micrometres"] = nullptr;
    } else {
        char size[8];
        // Each byte is printed as its hex digits, so 0x12 and 0x05 give "12.05"; the longest
        // output, "ff.ff", plus its terminator fits in eight bytes.
        std::snprintf(size, sizeof size, "%x.%02x", pixelsize[0], pixelsize[1]);
        f["scanner_pixel_size_micrometres"] = size;
    }
    f["image_workstation_make"] = textfield(at::workstation);
    f["character_set"] = byte(at::characterset) == 0xFF
                             ? nlohmann::json(nullptr)
                             : coded(byte(at::characterset), charactersetnames);
    f["character_escape_sequence"] = hexbytes(field(at::escapesequence), at::escapesequence.size);
    f["photofinisher_name"] = textfield(at::photofinisher);

    const std::uint8_t* marker = field(at::scenebalancemarker);
    const bool scenebalance = std::equal(marker, marker + at::scenebalancemarker.size, "SBA");
    f["scene_balance_block"] = scenebalance;
    // These keys are set to null before the marker test, so every header carries them whether or
    // not the block is present.
    f["scene_balance_algorithm_revision"] = nullptr;
    f["scene_balance_algorithm_command"] = nullptr;
    f["scene_balance_film"] = nullptr;
    if (scenebalance) {
        f["scene_balance_algorithm_revision"] = version(field(at::scenebalancerevision));
        f["scene_balance_algorithm_command"] =
            coded(byte(at::scenebalancecommand), scenebalancecommands);
        const std::uint8_t* film = field(at::filmcode);
        if (!notrecorded(film, at::filmcode.size)) {
            // A 16-bit big-endian code, so the bytes 0x01 0x2C give 300; it is kept with a null
            // name when the film table lacks it.
            const unsigned code = unsigned{film[0]} << 8 | film[1];
            const std::optional<std::string> name = filmname(code);
            f["scene_balance_film"] = {{"code", code},
                                       {"name", name ? nlohmann::json(*name) : nullptr}};
        }
    }

    const std::uint8_t copyright = byte(at::copyrightstatus);
    // Only 1 and 0xFF have meanings; every other byte is reported with its code and a null
    // meaning.
    f["copyright_status"] = {{"code", copyright},
                             {"meaning", copyright == 1      ? nlohmann::json("restrictions apply")
                                         : copyright == 0xFF ? nlohmann::json("not specified")
                                                             : nlohmann::json(nullptr)}};
    f["copyright_file_name"] =
        copyright == 1 ? textfield(at::copyrightfile) : nlohmann::json(nullptr);

    const std::uint8_t attributes = byte(at::attributes);
    header.orientation = attributes & 3;
    // Bits 2–3 hold the highest resolution and bits 5–6 the compression class; for example, 0x29
    // gives orientation 1, highest 2 (16Base) and class index 1.
    const int highest = (attributes >> 2) & 3;
    // A field value of 3 falls back to SixteenBase for decode planning, while
    // highest_resolution_in_pack is reported null.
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
