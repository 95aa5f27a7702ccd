// Text from outside the program (names on a disc, header bytes, decoder
// messages) made fit for JSON, XMP and the bag's tag files, which hold only
// UTF-8; names compared in any letter case; and tag files read line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace filmarchive {

// Bytes as valid UTF-8: every well-formed UTF-8 sequence is kept as it is,
// and every other byte is read as the ISO 8859-1 (Latin-1) character of the
// same value, so a Latin-1 "K\xF6ln" becomes "Köln". Overlong forms, UTF-16
// surrogates and values above U+10FFFF are not well formed.
std::string utf8text(std::string_view bytes);

// Whether the bytes are valid UTF-8 already (utf8text leaves them as they are).
bool isutf8(std::string_view bytes);

// UTF-8 text for one line of a terminal: control characters (a name on a
// disc may hold a line feed) shown as "?".
std::string oneline(std::string_view text);

// UTF-8 text for one value of a tag file such as bag-info.txt, where a line
// break would begin another element: control characters (C0, DEL, C1 and
// the Unicode line and paragraph separators) written as "\xHH" or "\uHHHH"
// and a backslash as "\\", so that the text stays one line and the original
// can be read back from it.
std::string fieldtext(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at `at` and its code point in
// `code`, or 0 when the bytes there are not one.
std::size_t utf8sequence(std::string_view bytes, std::size_t at, std::uint32_t& code);

// Appends the UTF-8 form of a code point.
void appendutf8(std::string& out, std::uint32_t code);

// Takes the first line off `text` and gives it without its line end: a
// line feed, a carriage return or both (CR LF), as RFC 8493 lets tag files
// written on any system end their lines.
std::string_view takeline(std::string_view& text);

// The UTF-8 byte-order mark some editors put at the start of a text file.
constexpr std::string_view byteordermark = "\xEF\xBB\xBF";
// The text without a byte-order mark at its start: it marks the encoding,
// it is no part of the first line (bagit.txt alone must not have one).
std::string_view withoutbyteordermark(std::string_view text);

// The text with its ASCII capitals made small and every other byte kept, as
// names on a disc and bag-info labels are matched in any letter case.
std::string asciilower(std::string_view text);

// Header text as people read it: runs of spaces made one and the ends
// trimmed ("KODAK     /4220  " -> "KODAK /4220").
std::string tidyspaces(std::string_view text);

}  // namespace filmarchive
