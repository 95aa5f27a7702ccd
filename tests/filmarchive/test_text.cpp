// Bytes of any encoding turned into UTF-8 that JSON accepts.
#include "text.h"

#include "baginfo.h"
#include "institution.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace filmarchive;
using filmarchive::isutf8;
using filmarchive::utf8text;

TEST(Text, InvalidBytesAreReadAsLatin1AndValidUtf8IsKept)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // An invalid sequence is never half-decoded: each of its bytes is read as a Latin-1 code point
    // and written as two UTF-8 bytes, so the truncated E2 82 becomes C3 A2 C2 82, and the
    // overlong, surrogate and above-U+10FFFF forms go the same way.
    const Case cases[] = {
        {"ASCII", "IMG0001", "IMG0001"},
        {"Latin-1 name", "K\xF6ln", "K\xC3\xB6ln"},
        {"UTF-8 name", "K\xC3\xB6ln", "K\xC3\xB6ln"},
        {"0xFF in a message", "bad byte \xFF here", "bad byte \xC3\xBF here"},
        {"four-byte sequence", "\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},
        {"truncated sequence", "\xE2\x82", "\xC3\xA2\xC2\x82"},
        {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        const std::string text = utf8text(c.bytes);
        EXPECT_EQ(text, c.expected) << c.what;
        EXPECT_TRUE(isutf8(text)) << c.what;
        // isutf8 of the input holds exactly when utf8text left it unchanged, so valid text passes
        // through byte for byte.
        EXPECT_EQ(isutf8(c.bytes), text == c.bytes) << c.what;
        // What nlohmann refuses to write (type_error 316) must never reach it.
        EXPECT_NO_THROW((void)nlohmann::json(text).dump()) << c.what;
    }
}

TEST(Text, EveryByteValueAloneComesThroughJson)
{
    // Bytes 0x80 to 0xFF alone are never valid UTF-8, so each comes out as two bytes; parsing the
    // dump must give the same string back.
    for (int value = 0; value < 256; ++value) {
        const std::string text = utf8text(std::string(1, static_cast<char>(value)));
        ASSERT_TRUE(isutf8(text)) << value;
        const nlohmann::json back = nlohmann::json::parse(nlohmann::json(text).dump());
        EXPECT_EQ(back.get<std::string>(), text) << value;
    }
}

TEST(Text, FieldTextIsOneValueOfATagFileAndKeepsTheOriginal)
{
    struct Case {
        std::string bytes, field;
    };
    const Case cases[] = {
        {"disc042", "disc042"},
        {"dn\nPayload-Oxum: 7.7", "dn\\x0APayload-Oxum: 7.7"},
        {"B\r\nDisc-File-List-SHA256: 00", "B\\x0D\\x0ADisc-File-List-SHA256: 00"},
        {"tab\there", "tab\\x09here"},
        {std::string("zero\0", 5), "zero\\x00"},
        {"a\\x0Ab", "a\\\\x0Ab"},                     // a backslash of the disc's own
        {"next\xC2\x85line", "next\\x85line"},          // NEL
        {"sep\xE2\x80\xA8" "arator", "sep\\u2028arator"},  // U+2028
        {"K\xF6ln", "K\xC3\xB6ln"},                     // Latin-1 made UTF-8
    };
    for (const Case& c : cases)
        EXPECT_EQ(fieldtext(c.bytes), c.field) << c.bytes;
    // Every byte alone gives a value the user could have given, read back
    // from bag-info.txt as the one element it was written as.
    for (int value = 0; value < 256; ++value) {
        // Appending "\nX: 1" tries to slip a second tag in after each byte; written and parsed
        // back, it must still be one element with exactly the escaped value.
        const std::string field = fieldtext(std::string(1, static_cast<char>(value)) + "\nX: 1");
        EXPECT_EQ(valueproblem(field), "") << value;
        const BagInfo read = parsebaginfo(baginfotext({{"Disc-Label", field}}));
        ASSERT_EQ(read.size(), 1u) << value;
        EXPECT_EQ(read[0].value, field) << value;
    }
}

TEST(Text, HeaderTextHasItsSpacesTidied)
{
    // Runs of spaces shrink to one and spaces at the ends go, so text of spaces only becomes
    // empty; tabs are left as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"KODAK     /4220", "KODAK /4220"},
        {"  Film  Scanner 2000   ", "Film Scanner 2000"},
        {"     ", ""},
        {"", ""},
        {"tab\tkept", "tab\tkept"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(filmarchive::tidyspaces(in), out) << in;
}

}  // namespace
