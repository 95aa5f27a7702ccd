// The formats by extension, a table.
#include "formats.h"

#include "text.h"

namespace filmarchive {

namespace {

struct ExtensionFormat {
    const char* extension;
    FileFormat format;
};
// Every extension is in lower case and is compared with the lowered path; the first suffix that
// matches wins.
const ExtensionFormat extensionformats[] = {
    {".png", {"image/png", "fmt/13"}},          {".tif", {"image/tiff", "fmt/353"}},
    {".tiff", {"image/tiff", "fmt/353"}},       {".jpg", {"image/jpeg", "fmt/43"}},
    {".json", {"application/json", "fmt/817"}}, {".csv", {"text/csv", "x-fmt/18"}},
    {".html", {"text/html", "fmt/471"}},        {".xml", {"application/xml", "fmt/101"}},
    {".txt", {"text/plain", "x-fmt/111"}},      {".pcd", {"image/x-photo-cd", nullptr}},
};
// The answer for any extension not in the table, with no PRONOM identifier.
constexpr FileFormat unknownformat{"application/octet-stream", nullptr};

}  // namespace

FileFormat fileformat(std::string_view path)
{
    // The path is lowered so that "SCAN.PNG" matches ".png"; only ASCII capitals change.
    const std::string lowered = asciilower(path);
    for (const auto& [extension, format] : extensionformats)
        if (lowered.ends_with(extension))
            return format;
    return unknownformat;
}

nlohmann::json formatrecord(std::string_view path)
{
    const FileFormat format = fileformat(path);
    // A null pronom becomes JSON null, never an empty string.
    return {{"mime_type", format.mimetype},
            {"pronom", format.pronom ? nlohmann::json(format.pronom) : nlohmann::json(nullptr)}};
}

}  // namespace filmarchive
