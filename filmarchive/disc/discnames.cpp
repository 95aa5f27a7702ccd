// Checking the names a disc gives, and making the names used for them here.
#include "discnames.h"

#include "text.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace filmarchive {

namespace {

// Checked in bytes, not characters, by badcomponent.
constexpr std::size_t maxnamebytes = 255;    // one component of a path on the disc
// Picture names are cut to this many bytes before being made safe; a number such as "-2" may still
// be added after the cut.
constexpr std::size_t maxpicturename = 200;  // a picture's name, room left for ".json"
constexpr std::size_t maxlocalname = 64;     // a pack's name in the scratch directory
// Only the count of digits is checked, so "A;99999" still counts as versioned.
constexpr std::size_t maxversiondigits = 5;  // an ISO 9660 file version: 1 to 32767

// A plain ISO 9660 file name with its version: capitals, digits and "_",
// at most one dot, then ";" and the version's digits. A Rock Ridge or
// Joliet name may hold ";" as any other character.
bool isoversioned(std::string_view name)
{
    // Without a ";" the find gives npos and npos + 1 wraps to 0, so both substr calls stay valid;
    // the first test of the return then rejects the name.
    const std::size_t semicolon = name.find(';');
    const std::string_view stem = name.substr(0, semicolon), version = name.substr(semicolon + 1);
    const auto dcharacter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Example: "IMG0001.PCD;1" passes; "img0001.pcd;1" (small letters), "A.B.PCD;1" (two dots) and
    // "IMG0001.PCD;" (no digits) do not.
    return semicolon != std::string_view::npos && !stem.empty() &&
           std::count(stem.begin(), stem.end(), '.') <= 1 &&
           std::all_of(stem.begin(), stem.end(), [&](char c) { return c == '.' || dcharacter(c); }) &&
           !version.empty() && version.size() <= maxversiondigits &&
           std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The texts returned are fixed strings. An empty component is what splitpath gives for a leading,
// doubled or trailing slash.
const char* badcomponent(const std::string& name)
{
    if (name.empty())
        return "an empty or absolute name";
    if (name == "." || name == "..")
        return "a name that leads out of its folder";
    if (name.find('\0') != std::string::npos)
        return "a name with a zero byte";
    if (name.size() > maxnamebytes)
        return "a name longer than 255 bytes";
    return nullptr;
}

// Always gives at least one component: "" gives {""} and "a//b/" gives {"a", "", "b", ""}. When
// find gives npos, slash - start is huge and substr takes the rest.
std::vector<std::string> splitpath(const std::string& path)
{
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        components.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos)
            return components;
        start = slash + 1;
    }
}

// count must not exceed components.size(); joinpath({"a", "b", "c"}, 2) gives "a/b".
std::string joinpath(const std::vector<std::string>& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

bool photocdpart(const std::string& path)
{
    static const std::set<std::string> wanted{"photo_cd", "images", "ipe", "overview.pcd"};
    // A path without "/" is its own first component, so "OVERVIEW.PCD" alone matches too.
    return wanted.contains(asciilower(path.substr(0, path.find('/'))));
}

// The steps run in order: leading "./" pairs, then the version, then a final dot, so
// "./IMAGES/README.;1" becomes "IMAGES/README." and then "IMAGES/README".
std::string cleanname(std::string name)
{
    while (name.starts_with("./"))
        name.erase(0, 2);
    const std::size_t version = name.rfind(';');
    // The last ";" must lie in the last component, and that component must be a plain versioned
    // ISO name; without a "/", rfind gives npos and + 1 makes it 0, the whole name.
    if (version != std::string::npos && name.find('/', version) == std::string::npos &&
        isoversioned(std::string_view(name).substr(name.rfind('/') + 1)))
        name.erase(version);
    // ".", "x/." and ".." are left as they are so that badcomponent still sees and refuses them;
    // "x.." keeps both dots.
    if (name.ends_with(".") && name != "." && !name.ends_with("/.") && !name.ends_with(".."))
        name.pop_back();
    return name;
}

std::string utf8prefix(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[bytes] is the first byte cut off; while it is a UTF-8 continuation byte (10xxxxxx), the
    // cut would split a character, so it moves back to that character's start. Cutting "a"
    // followed by a two-byte character at 2 bytes gives "a".
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

std::string safename(const std::string& name)
{
    static constexpr std::string_view unsafe = "%\\:*?\"<>|";
    std::string safe = name;
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || unsafe.find(c) != unsafe.npos)
            c = '_';
    // Trailing dots and spaces become "_" rather than being dropped: "IMG. " gives "IMG__" and
    // "..." gives "___". For an empty name npos fills nothing.
    const std::size_t end = safe.find_last_not_of(". ");
    std::fill(safe.begin() + static_cast<std::ptrdiff_t>(end == safe.npos ? 0 : end + 1),
              safe.end(), '_');
    // The names Windows keeps for its devices, with any extension.
    static const std::set<std::string> devices = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    // The stem runs up to the first dot, in small letters: "CON.txt" becomes "CON_.txt" and "nul"
    // becomes "nul_".
    if (devices.contains(asciilower(safe.substr(0, safe.find('.')))))
        safe.insert(safe.find('.') == std::string::npos ? safe.size() : safe.find('.'), "_");
    return safe;
}

std::string PictureNames::name(const std::string& stem, std::string& why)
{
    std::string base = safename(utf8prefix(stem, maxpicturename));
    if (base.empty())
        base = "unnamed";
    std::string name = base;
    // Numbers are tried from 2 upwards against names kept in small letters: after "Img", the stem
    // "IMG" gets "IMG-2"; a stem "Overview" gets "Overview-2", since taken_ starts with
    // "overview".
    for (int number = 2; taken_.contains(asciilower(name)); ++number)
        name = base + "-" + std::to_string(number);
    taken_.insert(asciilower(name));
    why.clear();
    if (name == stem)
        return name;
    // The reasons are tried in this order, so a name both too long and unsafe is told as too long.
    if (stem.empty() || utf8prefix(stem, maxpicturename) != stem)
        why = "its name is empty or too long";
    else if (safename(stem) != stem)
        why = "its name holds characters unsafe in file names";
    else
        why = "another pack or the overview has its name in some letter case";
    return name;
}

std::string localname(const std::string& name)
{
    std::string local;
    // Works byte by byte on the first 64 bytes: each byte of a multi-byte UTF-8 character and each
    // dot becomes "_", so "IMG0001.PCD" gives "IMG0001_PCD".
    for (const char c : name.substr(0, maxlocalname))
        local += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return local.empty() ? "pack" : local;
}

}  // namespace filmarchive
