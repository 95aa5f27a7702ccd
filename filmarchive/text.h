// Text from outside the program (names on a disc, header bytes, decoder
// messages) made fit for JSON, XMP and the bag's tag files, which hold only
// UTF-8.
#pragma once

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

}  // namespace filmarchive
