// Bytes of unknown encoding to UTF-8: the well-formed sequences kept, any
// other byte taken as Latin-1.
#include "text.h"

namespace filmarchive {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t sequencelength(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    // The lead byte gives the length and the range of the second byte; the
    // narrowed ranges exclude overlong forms, surrogates and values above
    // U+10FFFF.
    struct Lead {
        unsigned char low, high;  // lead byte range
        std::size_t length;       // bytes in the sequence
        unsigned char secondlow, secondhigh;
    };
    static constexpr Lead leads[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    for (const Lead& lead : leads) {
        if (first < lead.low || first > lead.high)
            continue;
        if (bytes.size() < lead.length || byte(1) < lead.secondlow || byte(1) > lead.secondhigh)
            return 0;
        for (std::size_t i = 2; i < lead.length; ++i)
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return 0;
        return lead.length;
    }
    return 0;
}

}  // namespace

std::string utf8text(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = sequencelength(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes.front());
        text += static_cast<char>(0xC0 | (byte >> 6));
        text += static_cast<char>(0x80 | (byte & 0x3F));
        bytes.remove_prefix(1);
    }
    return text;
}

bool isutf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t length = sequencelength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

}  // namespace filmarchive
