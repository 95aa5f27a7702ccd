// Bytes of any encoding turned into UTF-8 that JSON accepts.
#include "text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using filmarchive::isutf8;
using filmarchive::utf8text;

TEST(Text, InvalidBytesAreReadAsLatin1AndValidUtf8IsKept)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;
    };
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
        EXPECT_EQ(isutf8(c.bytes), text == c.bytes) << c.what;
        // What nlohmann refuses to write (type_error 316) must never reach it.
        EXPECT_NO_THROW((void)nlohmann::json(text).dump()) << c.what;
    }
}

TEST(Text, EveryByteValueAloneComesThroughJson)
{
    for (int value = 0; value < 256; ++value) {
        const std::string text = utf8text(std::string(1, static_cast<char>(value)));
        ASSERT_TRUE(isutf8(text)) << value;
        const nlohmann::json back = nlohmann::json::parse(nlohmann::json(text).dump());
        EXPECT_EQ(back.get<std::string>(), text) << value;
    }
}

TEST(Text, HeaderTextHasItsSpacesTidied)
{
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
