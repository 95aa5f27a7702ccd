// Checking the names a disc gives, and making the names used for them here.
#include "discnames.h"

#include "text.h"

#include <cctype>

namespace filmarchive {

namespace {

constexpr std::size_t maxnamebytes = 255;    // one component of a path on the disc
constexpr std::size_t maxpicturename = 200;  // a picture's name, room left for ".json"
constexpr std::size_t maxlocalname = 64;     // a pack's name in the scratch directory

}  // namespace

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
    return wanted.contains(asciilower(path.substr(0, path.find('/'))));
}

std::string cleanname(std::string name)
{
    while (name.starts_with("./"))
        name.erase(0, 2);
    const std::size_t version = name.rfind(';');
    if (version != std::string::npos && name.find('/', version) == std::string::npos)
        name.erase(version);
    if (name.ends_with(".") && name != "." && !name.ends_with("/.") && !name.ends_with(".."))
        name.pop_back();
    return name;
}

std::string utf8prefix(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

std::string PictureNames::name(const std::string& stem, std::string& why)
{
    std::string base = utf8prefix(stem, maxpicturename);
    if (base.empty())
        base = "unnamed";
    std::string name = base;
    for (int number = 2; taken_.contains(asciilower(name)); ++number)
        name = base + "-" + std::to_string(number);
    taken_.insert(asciilower(name));
    why.clear();
    if (name != stem)
        why = base != stem ? "its name is empty or too long"
                           : "another pack or the overview has its name in some letter case";
    return name;
}

std::string localname(const std::string& name)
{
    std::string local;
    for (const char c : name.substr(0, maxlocalname))
        local += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return local.empty() ? "pack" : local;
}

}  // namespace filmarchive
