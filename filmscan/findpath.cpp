// Case-insensitive lookup of a path, component by component.
#include "findpath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>

namespace {

bool exists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Compares byte by byte after tolower and matches only when both strings end together, so "abc"
// against "ABCD" is false because b[3] is not the terminator.
bool samefolded(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// The one entry of the directory whose name equals `name` in any letter case;
// empty when there is none or more than one.
std::string findentry(const std::string& directory, const std::string& name)
{
    // An empty directory stands for the current one, where a relative path's first component is
    // looked up; the unique_ptr closes the folder on every return.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory.empty() ? "." : directory.c_str()),
                                                     ::closedir);
    if (!folder)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (!samefolded(name, entry->d_name))
            continue;
        // A second case-folded match makes the name ambiguous, so the search gives up.
        if (!found.empty())
            return {};
        found = entry->d_name;
    }
    return found;
}

}  // namespace

std::string findpath(const std::string& path)
{
    // An existing path is returned unchanged without scanning any directory.
    if (path.empty() || exists(path))
        return path;
    std::string result = path[0] == '/' ? "/" : "";
    std::size_t start = result.size();
    // The `<=` lets the last component after the final slash be read.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        // Empty components are skipped, so "a//b" comes out as "a/b".
        if (component.empty())
            continue;
        std::string name = component;
        // A component that exists as given is kept and its directory is not scanned.
        if (component != "." && component != ".." && !exists(result + component)) {
            name = findentry(result, component);
            if (name.empty())
                return path;
        }
        result += name;
        if (end < path.size())
            result += '/';
    }
    return result;
}
