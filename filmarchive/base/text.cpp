// Bytes of unknown encoding to UTF-8: the well-formed sequences kept, any
// other byte taken as Latin-1; names folded to small letters; lines taken
// off a tag file's text.
#include "text.h"

#include <cstdio>

namespace filmarchive {

// No range check is made: callers pass code points below U+110000, as utf8sequence ensures and any
// Latin-1 byte is. Example: 0xF6 gives C3 B6.
void appendutf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Overlong forms, surrogates and values above U+10FFFF are not well formed.
std::size_t utf8sequence(std::string_view bytes, std::size_t at, std::uint32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed, so its lead byte is taken as
    // Latin-1.
    if (at + length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds its low six bits: C3 B6 gives (0x03 << 6) | 0x36 = 0xF6.
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // smallest rejects overlong forms: C0 80 decodes to 0, below 0x80, so it is refused.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string utf8text(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::uint32_t code = 0;
        // Each pass either copies one whole well-formed sequence or converts one byte. In
        // "K\xF6ln", 0xF6 leads a four-byte form, but 'l' is no continuation byte, so 0xF6 becomes
        // C3 B6.
        const std::size_t length = utf8sequence(bytes, 0, code);
        if (length > 0) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        appendutf8(text, static_cast<unsigned char>(bytes.front()));
        bytes.remove_prefix(1);
    }
    return text;
}

// Empty text counts as UTF-8.
bool isutf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        std::uint32_t code = 0;
        const std::size_t length = utf8sequence(bytes, 0, code);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string oneline(std::string_view text)
{
    std::string line(text);
    // Bytes of 0x80 and above are left alone, so multibyte UTF-8 survives whole.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return line;
}

std::string fieldtext(std::string_view bytes)
{
    const std::string text = utf8text(bytes);
    std::string_view rest = text;
    std::string field;
    field.reserve(text.size());
    while (!rest.empty()) {
        std::uint32_t code = 0;
        // After utf8text every sequence is well formed, so length is never 0 and the loop always
        // advances.
        const std::size_t length = utf8sequence(rest, 0, code);  // well formed by now
        char escape[8] = "";
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(code));
        else if (code == 0x2028 || code == 0x2029)
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
        else if (code == '\\')
            std::snprintf(escape, sizeof escape, "\\\\");
        if (escape[0] != '\0')
            field += escape;
        else
            field.append(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return field;
}

std::string asciilower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

std::string tidyspaces(std::string_view text)
{
    std::string tidy;
    for (const char c : text) {
        // A space is dropped at the start and after another space; tabs and other blanks are kept.
        if (c == ' ' && (tidy.empty() || tidy.back() == ' '))
            continue;
        tidy += c;
    }
    // At most one trailing space can remain, since runs were already made one.
    if (!tidy.empty() && tidy.back() == ' ')
        tidy.pop_back();
    return tidy;
}

std::string_view takeline(std::string_view& text)
{
    // "a\r\nb" takes "a" and removes three bytes. "a\rb" removes two. Text with no line end is
    // taken whole, leaving text empty.
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos)
        text.remove_prefix(text.size());
    else
        text.remove_prefix(text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1);
    return line;
}

std::string_view withoutbyteordermark(std::string_view text)
{
    // Only one mark is removed; a second one stays part of the text.
    if (text.starts_with(byteordermark))
        text.remove_prefix(byteordermark.size());
    return text;
}

}  // namespace filmarchive
