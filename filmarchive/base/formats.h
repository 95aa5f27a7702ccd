// What format each file of the bag is, as ingest systems identify formats: a
// MIME type and, where the register has one, a PRONOM identifier, told by
// the file's extension (the bag holds only files this program names, and
// the disc's, whose image packs have no PRONOM identifier).
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace filmarchive {

struct FileFormat {
    const char* mimetype;  // "image/png"
    const char* pronom;    // "fmt/13"; null when the register has none
};

// By the extension in any letter case: PNG, TIFF, JPEG (JFIF 1.01, as the
// thumbnails and access copies are written), JSON, CSV, HTML, XML, plain
// text and the Photo CD image pack; anything else is application/octet-stream.
FileFormat fileformat(std::string_view path);

// {"mime_type": ..., "pronom": ... or null}.
nlohmann::json formatrecord(std::string_view path);

}  // namespace filmarchive
