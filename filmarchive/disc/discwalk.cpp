// The walks over a directory and over an image's entries. Every name is
// checked (badcomponent) where it is read; a link or second name is used
// only when it leads to a file inside the disc.
#include "discwalk.h"

#include "discimage.h"
#include "discnames.h"
#include "text.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// The root is depth 0; directory refuses a folder whose depth is above this.
constexpr int maxdepth = 16;     // directories below the disc's root
// resolvelink follows at most this many targets for one link.
constexpr int maxlinkhops = 16;  // links followed to reach one file

// Lowers the first letter of the system's message so it reads like the other problem texts:
// "Permission denied" gives "permission denied".
std::string errortext(const std::error_code& error)
{
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// What a file that is neither a regular file, a folder nor a link is, in
// words: such a file is never read (a FIFO would block the reader) and is
// reported, so that nothing on the disc is passed over silently.
std::string specialfile(fs::file_type type)
{
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO, not a regular file";
    case fs::file_type::block:
        return "a block device, not a regular file";
    case fs::file_type::character:
        return "a character device, not a regular file";
    case fs::file_type::socket:
        return "a socket, not a regular file";
    default:
        return "not a regular file";
    }
}

// --- Directories ------------------------------------------------------------------

struct DirectoryWalk {
    // The path as given: the walk goes through it, so relative names start at the root as the
    // caller named it.
    fs::path root;
    // Used by inside and to name a link's target relative to the disc.
    fs::path canonicalroot;
    // A folder reached again, through a loop or a second link, is passed over.
    std::set<fs::path> visited;                           // directories, canonical
    // The first path of each device and inode pair; a later name of the same file is told as
    // SameFile but still listed.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;  // file identity -> first path
    DiscContents& contents;

    bool inside(const fs::path& target) const
    {
        // Compares whole components, not characters: with root "/mnt/cd", the target
        // "/mnt/cdrom/x" fails because "cd" differs from "cdrom".
        const auto [end, ignored] =
            std::mismatch(canonicalroot.begin(), canonicalroot.end(), target.begin(), target.end());
        return end == canonicalroot.end();
    }

    void file(const std::string& relative, const fs::path& path)
    {
        // stat gives the device and inode for seen and the size recorded; entry stays 0, since a
        // directory's files are read by path.
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            contents.problem(DiscProblemKind::Unreadable, relative, std::strerror(errno));
            return;
        }
        const auto [first, added] = seen.emplace(std::pair(status.st_dev, status.st_ino), relative);
        if (!added)
            contents.problem(DiscProblemKind::SameFile, relative,
                             "the same file as " + utf8text(first->second));
        contents.files[relative] = {0, static_cast<std::uintmax_t>(status.st_size)};
    }

    // depth counts folders below the root, links to folders included. The visited check comes
    // first, so a folder refused for depth is still marked visited.
    void directory(const std::string& relative, const fs::path& path, int depth)
    {
        std::error_code error;
        const fs::path canonical = fs::canonical(path, error);
        // A folder whose canonical path cannot be had is passed over without a problem, like one
        // already walked.
        if (error || !visited.insert(canonical).second)
            return;  // a loop of links: seen already
        if (depth > maxdepth) {
            contents.problem(DiscProblemKind::Refused, relative, "folders nested too deep");
            return;
        }
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator walk(path, error);
        // increment stops at the first error; the entries read before it are kept.
        for (; !error && walk != fs::directory_iterator(); walk.increment(error))
            entries.push_back(*walk);
        // The root is named "." in the problem, and the entries read before the error are still
        // walked.
        if (error) {
            contents.problem(DiscProblemKind::Unreadable, relative.empty() ? "." : relative,
                             errortext(error));
            if (entries.empty())
                return;
        }
        // Sorting by path makes the order of the walk, and so which of two names counts as first,
        // the same on every run.
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            const std::string below = relative.empty() ? name : relative + "/" + name;
            // At the root, names outside the Photo CD part are passed over without a problem.
            if (depth == 0 && !photocdpart(name))
                continue;
            if (const char* why = badcomponent(name)) {
                contents.problem(DiscProblemKind::Refused, below, why);
                continue;
            }
            // symlink_status does not follow a link; if it fails, the entry falls to the last
            // branch and is refused with the error's text.
            const fs::file_status status = entry.symlink_status(error);
            if (fs::is_symlink(status)) {
                // The link keeps this depth; link adds one only when it leads to a folder.
                link(below, entry.path(), depth);
            } else if (fs::is_directory(status)) {
                directory(below, entry.path(), depth + 1);
            } else if (fs::is_regular_file(status)) {
                file(below, entry.path());
            } else {
                contents.problem(DiscProblemKind::Refused, below,
                                 error ? errortext(error) : specialfile(status.type()));
            }
        }
    }

    // A link is followed only when it leads to a file or folder inside the disc.
    void link(const std::string& relative, const fs::path& path, int depth)
    {
        // canonical resolves the whole chain, so a link that dangles or loops fails here.
        std::error_code error;
        const fs::path target = fs::canonical(path, error);
        if (error) {
            contents.problem(DiscProblemKind::Refused, relative, "a link that leads nowhere");
            return;
        }
        if (!inside(target)) {
            contents.problem(DiscProblemKind::Refused, relative,
                             "a link to " + utf8text(target.string()) + ", outside the disc");
            return;
        }
        // The folder is walked through the link's own path, so its files are listed under the
        // link's name; a folder already walked is not walked again, so its files appear under
        // whichever name reached it first.
        if (fs::is_directory(target, error)) {
            directory(relative, path, depth + 1);
        } else if (fs::is_regular_file(target, error)) {
            // A link to a file is listed with the target's size and told as SameFile, but it is
            // not recorded in seen.
            const fs::path within = fs::relative(target, canonicalroot, error);
            contents.problem(DiscProblemKind::SameFile, relative,
                             "a link to " + utf8text(within.generic_string()));
            contents.files[relative] = {0, fs::file_size(target, error)};
        } else {
            const fs::path within = fs::relative(target, canonicalroot, error);
            contents.problem(DiscProblemKind::Refused, relative,
                             "a link to " + utf8text(within.generic_string()) + ", " +
                                 specialfile(fs::status(target, error).type()));
        }
    }
};

// Whether a directory holds an entry of one of these names, in any case.
bool holdsany(const fs::path& directory, std::initializer_list<const char*> names)
{
    std::error_code error;
    // The names given must be in small letters; a folder that cannot be read counts as holding
    // none of them.
    for (fs::directory_iterator walk(directory, error); !error && walk != fs::directory_iterator();
         walk.increment(error))
        for (const char* name : names)
            if (asciilower(walk->path().filename().string()) == name)
                return true;
    return false;
}

// --- Images -----------------------------------------------------------------------

fs::file_type imagefiletype(unsigned type)
{
    // Gives only the kinds specialfile has words for; any other kind gets its generic text.
    switch (type) {
    case AE_IFIFO:
        return fs::file_type::fifo;
    case AE_IFBLK:
        return fs::file_type::block;
    case AE_IFCHR:
        return fs::file_type::character;
    case AE_IFSOCK:
        return fs::file_type::socket;
    default:
        return fs::file_type::unknown;
    }
}

const char* entrypath(archive_entry* entry)
{
    // Falls back to the UTF-8 form when the plain one is null; null when both are.
    const char* path = archive_entry_pathname(entry);
    return path ? path : archive_entry_pathname_utf8(entry);
}

// Resolves a link's target inside the image's tree: relative to the link's
// folder, ".." never above the root, an absolute target outside the disc.
// Links on the way are followed; gives the path of the entry reached.
std::optional<std::string> resolvelink(const std::string& link,
                                       const std::map<std::string, std::string>& links,
                                       std::string& why)
{
    // Starts from the link's folder: splitpath gives at least one component, and the pop_back
    // drops the link's own name.
    std::vector<std::string> path = splitpath(link);
    path.pop_back();
    std::string target = links.at(link);
    for (int hop = 0; hop < maxlinkhops; ++hop) {
        if (target.starts_with("/")) {
            why = "a link to " + utf8text(target) + ", outside the disc";
            return std::nullopt;
        }
        // Empty and "." components are skipped, ".." climbs one folder. Example: "IMAGES/A" with
        // target "../PHOTO_CD/B" goes from {"IMAGES"} to {} and reaches "PHOTO_CD/B".
        for (const std::string& component : splitpath(target)) {
            if (component.empty() || component == ".")
                continue;
            if (component == "..") {
                if (path.empty()) {
                    why = "a link to " + utf8text(target) + ", outside the disc";
                    return std::nullopt;
                }
                path.pop_back();
                continue;
            }
            path.push_back(component);
        }
        // Only the whole path reached is looked up among the links; a link naming a folder part
        // way is not resolved.
        const std::string reached = joinpath(path, path.size());
        const auto next = links.find(reached);
        if (next == links.end())
            return reached;
        // The next target is relative to the folder of the link just reached, so that link's own
        // name is dropped first.
        path.pop_back();
        target = next->second;
    }
    why = "a chain of links too long";
    return std::nullopt;
}

}  // namespace

void DiscContents::problem(DiscProblemKind kind, const std::string& path, const std::string& text)
{
    problems.push_back({kind, utf8text(path) + ": " + text});
}

// Accepts the disc's root or its IMAGES or PHOTO_CD folder; folded gives the last name in small
// letters, even after a trailing slash. The steps run in order: "/mnt/cd/PHOTO_CD/IMAGES" goes up
// to "/mnt/cd/PHOTO_CD/" and then to "/mnt/cd/".
fs::path discroot(const std::string& given)
{
    fs::path root(given);
    const auto folded = [](const fs::path& path) {
        fs::path name = fs::absolute(path).lexically_normal();
        if (name.filename().empty())
            name = name.parent_path();
        return asciilower(name.filename().string());
    };
    // A folder is not left when it holds such a folder itself, as when the disc's own root bears
    // that name.
    if (folded(root) == "images" && !holdsany(root, {"images", "photo_cd"}))
        root = (root / "..").lexically_normal();
    if (folded(root) == "photo_cd" && !holdsany(root, {"photo_cd"}))
        root = (root / "..").lexically_normal();
    return root;
}

void walkdirectory(const fs::path& root, DiscContents& contents)
{
    std::error_code error;
    // An error from canonical is not reported here; the walk starts at depth 0 with an empty
    // relative path.
    DirectoryWalk walk{root, fs::canonical(root, error), {}, {}, contents};
    walk.directory("", root, 0);
}

// One forward pass numbers every entry and sorts regular files, second names and links by cleaned
// path; only afterwards do paths of the Photo CD part enter contents, with second names and links
// pointing at the entry that holds the bytes.
void walkimage(ImageHandle& handle, const std::string& imagepath, DiscContents& contents)
{
    ImageReader& image = *handle.image;
    if (image.actual < image.declared)
        contents.problems.push_back(
            {DiscProblemKind::Truncated, utf8text(imagepath) + ": the image is " +
                                             std::to_string(image.declared - image.actual) +
                                             " bytes shorter than it declares"});
    // Every regular file of the image (a link or second name may lead to one
    // outside the Photo CD part); the second names and links by path.
    std::map<std::string, DiscSource> all;
    std::map<std::string, std::string> hardlinks, links;
    archive_entry* entry = nullptr;
    // Every entry is counted, folders and refused ones too, so the numbers match those readfiles
    // counts on its own pass.
    for (std::size_t number = 0; nextentry(handle, entry); ++number) {
        const char* raw = entrypath(entry);
        // Cleaning drops ISO versions, so paths and the first names of second names compare as
        // plain names.
        const std::string path = cleanname(raw ? raw : "");
        const auto type = archive_entry_filetype(entry);
        // Folders are passed over silently; other special files are refused only inside the Photo
        // CD part.
        if (type != AE_IFREG && type != AE_IFLNK) {
            if (type != AE_IFDIR && photocdpart(path))
                contents.problem(DiscProblemKind::Refused, path, specialfile(imagefiletype(type)));
            continue;
        }
        const std::vector<std::string> components = splitpath(path);
        const auto bad = std::find_if(components.begin(), components.end(),
                                      [](const std::string& c) { return badcomponent(c); });
        // A bad component outside the Photo CD part is told only when it is the first one, since
        // photocdpart cannot place such a path: "../IMAGES/X" is told, "NOTES/../X" is not.
        if (!raw || bad != components.end()) {
            if (!raw || photocdpart(path) || badcomponent(components.front()))
                contents.problem(DiscProblemKind::Refused, raw ? path : "(an entry)",
                                 raw ? badcomponent(*bad) : "a name that cannot be read");
            continue;
        }
        // The first entry of a path wins: "A;1" and "A;2" both clean to "A", so the second is
        // refused.
        if (all.contains(path) || hardlinks.contains(path) || links.contains(path)) {
            contents.problem(DiscProblemKind::Refused, path, "a second entry of this name");
            continue;
        }
        // The target is kept as written, not cleaned; an entry without one gets an empty target.
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            links[path] = target ? target : "";
        } else if (const char* first = archive_entry_hardlink(entry)) {
            // The first name is cleaned so it can be found among the paths in all.
            hardlinks[path] = cleanname(first);
        } else {
            // The reader stands at the file's data now (or a little after
            // it, when the data came with the folder read before): a file
            // that may reach past the cut is read to its end to be sure.
            const auto size =
                static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            // When the listed size reaches past the bytes the image really has, the data is read
            // through, so image.position shows where reading truly ended.
            if (image.position + size > image.actual) {
                const void* block = nullptr;
                std::size_t count = 0;
                la_int64_t offset = 0;
                while (archive_read_data_block(handle.reader.get(), &block, &count, &offset) ==
                       ARCHIVE_OK) {
                }
                if (image.position > image.actual && photocdpart(path))
                    contents.problem(DiscProblemKind::Unreadable, path,
                                     "beyond the end of the image, which is cut short");
            }
            archive_read_data_skip(handle.reader.get());
            // all records the entry's number and its listed size, not the bytes read.
            all[path] = {number, static_cast<std::uintmax_t>(archive_entry_size(entry))};
        }
    }
    // A status other than ARCHIVE_EOF means the pass stopped before the image's end.
    if (handle.status != ARCHIVE_EOF)
        contents.problems.push_back({DiscProblemKind::Unreadable,
                                     utf8text(imagepath) + ": " +
                                         utf8text(archive_error_string(handle.reader.get())
                                                      ? archive_error_string(handle.reader.get())
                                                      : "cannot be read to its end")});

    // all holds files of every part so that links can reach them, but only paths of the Photo CD
    // part are listed.
    for (const auto& [path, where] : all)
        if (photocdpart(path))
            contents.files[path] = where;
    // Second names of a file and links inside the disc read the entry that
    // holds the bytes.
    for (const auto& [path, first] : hardlinks) {
        if (!photocdpart(path))
            continue;
        // The first name must be a regular file kept in all; a refused entry or another second
        // name is not found there.
        const auto found = all.find(first);
        if (found == all.end()) {
            contents.problem(DiscProblemKind::Refused, path,
                             "a second name of a file not on the disc");
            continue;
        }
        contents.problem(DiscProblemKind::SameFile, path, "the same file as " + utf8text(first));
        contents.files[path] = found->second;
    }
    for (const auto& [path, target] : links) {
        if (!photocdpart(path))
            continue;
        std::string why;
        const std::optional<std::string> reached = resolvelink(path, links, why);
        if (!reached) {
            contents.problem(DiscProblemKind::Refused, path, why);
            continue;
        }
        auto found = all.find(*reached);
        // A link that reaches a second name is led on to that name's first file, one step only.
        if (found == all.end() && hardlinks.contains(*reached))
            found = all.find(hardlinks.at(*reached));
        if (found == all.end()) {
            contents.problem(DiscProblemKind::Refused, path,
                             "a link to " + utf8text(*reached) + ", not a file on the disc");
            continue;
        }
        contents.problem(DiscProblemKind::SameFile, path, "a link to " + utf8text(*reached));
        contents.files[path] = found->second;
    }
}

}  // namespace filmarchive
