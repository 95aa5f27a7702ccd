// The header sector as the archive records it: text ends at its first zero
// byte and loses its padding, times that were never set are absent.
#include "header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using namespace filmarchive;

using Sector = std::array<std::uint8_t, headersectorsize>;

// Every byte is 0xFF, which reads as not recorded, behind the seven-byte "PCD_IPI" signature at
// the start.
Sector blanksector()
{
    Sector sector;
    sector.fill(0xFF);
    std::memcpy(sector.data(), "PCD_IPI", 7);
    return sector;
}

// The ASSERT in a void helper returns only from put, and the caller goes on. Bytes shorter than
// the field leave the 0xFF in the rest of it.
void put(Sector& sector, HeaderField field, const std::string& bytes)
{
    ASSERT_LE(bytes.size(), field.size);
    std::memcpy(sector.data() + field.offset, bytes.data(), bytes.size());
}

TEST(Header, TextEndsAtItsFirstZeroByteAndLosesItsPadding)
{
    struct Case {
        const char* what;
        std::string bytes;  // the whole 60-byte photofinisher field
        nlohmann::json expected;
    };
    const std::string name = "Prolab, Inc. 206-547-5447";
    // Trailing spaces go, and everything from the first zero byte on is ignored. All spaces give a
    // present but empty name, and all 0xFF gives null. A Latin-1 byte becomes its UTF-8 pair: 0xF6
    // becomes C3 B6.
    const Case cases[] = {
        {"padding, zero, garbage",
         name + std::string(31, ' ') + std::string(1, '\0') + "A" + std::string(2, ' '), name},
        {"zero right after the text", name + '\0' + std::string(34, 'x'), name},
        {"spaces only", std::string(60, ' '), ""},
        {"zero first", std::string(1, '\0') + std::string(59, 'Q'), ""},
        {"Latin-1 byte", "K\xF6ln" + std::string(56, ' '), "K\xC3\xB6ln"},
        {"not recorded", std::string(60, '\xFF'), nullptr},
    };
    for (const Case& c : cases) {
        Sector sector = blanksector();
        put(sector, headerlayout::photofinisher, c.bytes);
        const PackHeader header = parseheader(sector.data());
        EXPECT_EQ(header.fields["photofinisher_name"], c.expected) << c.what;
        // nlohmann::json's dump throws on invalid UTF-8, so this checks that every name came out
        // as valid UTF-8.
        EXPECT_NO_THROW((void)header.fields.dump()) << c.what;
    }
}

TEST(Header, TimesNeverSetAreAbsent)
{
    struct Case {
        std::string bytes;
        nlohmann::json expected;
    };
    // Four big-endian bytes of seconds since 1970 in UTC, so 00 00 00 01 is one second past the
    // epoch. All zero and all 0xFF both mean never set.
    const Case cases[] = {
        {std::string(4, '\0'), nullptr},
        {std::string(4, '\xFF'), nullptr},
        {std::string("\x3B\x39\x6F\x40", 4), "2001-06-27T05:29:36Z"},
        {std::string("\0\0\0\1", 4), "1970-01-01T00:00:01Z"},
    };
    for (const Case& c : cases) {
        Sector sector = blanksector();
        // Both time fields get the same bytes, so each case checks both.
        put(sector, headerlayout::scantime, c.bytes);
        put(sector, headerlayout::modificationtime, c.bytes);
        const PackHeader header = parseheader(sector.data());
        EXPECT_EQ(header.fields["scan_time"], c.expected);
        EXPECT_EQ(header.fields["last_modification_time"], c.expected);
    }
}

TEST(Header, AttributeByteGivesOrientationAndHighestResolution)
{
    Sector sector = blanksector();
    // One attribute byte gives both the orientation and the highest resolution; this byte must
    // give 1 and 16Base.
    put(sector, headerlayout::attributes, "\x09");
    const PackHeader header = parseheader(sector.data());
    EXPECT_TRUE(header.valid);
    EXPECT_EQ(header.orientation, 1);
    EXPECT_EQ(header.highest, Resolution::SixteenBase);
    EXPECT_EQ(header.fields["highest_resolution_in_pack"], "16Base");
}

}  // namespace
