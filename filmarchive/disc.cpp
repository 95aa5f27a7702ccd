// Finding the packs, the overview file and the 64Base directories of a disc,
// every name checked where it is read, and extracting one picture's files
// from an image into the scratch directory under names made here.
#include "disc.h"

#include "discimage.h"
#include "text.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

constexpr std::size_t maxnamebytes = 255;    // one component of a path on the disc
// A picture's name of at most 200 bytes leaves room for ".json" within one 255-byte component.
constexpr std::size_t maxpicturename = 200;  // a picture's name, room left for ".json"
constexpr std::size_t maxlocalname = 64;     // a pack's name in the scratch directory
constexpr int maxdepth = 16;                 // directories below the disc's root
constexpr int maxlinkhops = 16;              // links followed to reach one file

// Indexed by the kind's numeric value in discproblemname, so this order must follow the enum's.
const char* const problemnames[] = {"renamed", "same file", "refused", "unreadable", "truncated"};

// Folds only ASCII letters; bytes of UTF-8 sequences are left untouched.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Why a component of a path cannot be used, or null when it can: one name,
// never a way up or out.
const char* badcomponent(const std::string& name)
{
    // An empty component comes from a leading "/" or from "//" once the path is split.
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

// Always gives at least one component: "a//b" gives {"a", "", "b"}, "/x" gives {"", "x"} and ""
// gives {""}.
std::vector<std::string> split(const std::string& path)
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

// Joins only the first `count` components, with "/" between them.
std::string join(const std::vector<std::string>& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

// Whether a path's first component is one of the disc's Photo CD part.
bool photocdpart(const std::string& path)
{
    // Only the first component is compared, folded to lowercase, so "IMAGES/IMG0001.PCD" and
    // "Photo_CD/..." both count.
    static const std::set<std::string> wanted{"photo_cd", "images", "ipe", "overview.pcd"};
    return wanted.contains(lower(path.substr(0, path.find('/'))));
}

// An ISO 9660 name without its version suffix and leading "./".
std::string cleanname(std::string name)
{
    // A leading "./" is stripped, then a ";1" version suffix is dropped, but only from the last
    // component. A trailing dot left from an empty extension goes too: "IMG0001.PCD;1" gives
    // "IMG0001.PCD" and "README.;1" gives "README". The names ".", ".." and "x/." keep their dot.
    while (name.starts_with("./"))
        name.erase(0, 2);
    const std::size_t version = name.rfind(';');
    if (version != std::string::npos && name.find('/', version) == std::string::npos)
        name.erase(version);
    if (name.ends_with(".") && name != "." && !name.ends_with("/.") && !name.ends_with(".."))
        name.pop_back();
    return name;
}

// What a listing found: the files with where their bytes are, the problems.
struct Listing {
    // Path -> the entry's number in the image and its declared size.
    std::map<std::string, std::pair<std::size_t, std::uintmax_t>> entries;  // image entries
    std::map<std::string, std::string> directoryfiles;  // directory: path -> path to read
    std::map<std::string, std::uintmax_t> sizes;
    std::vector<DiscProblem> problems;
    void problem(DiscProblemKind kind, const std::string& path, const std::string& text)
    {
        problems.push_back({kind, utf8text(path) + ": " + text});
    }
};

// The error text is lowercased at its start because it follows ": " in a problem message.
std::string errortext(const std::error_code& error)
{
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// --- Directories ------------------------------------------------------------------

struct DirectoryWalk {
    fs::path root;
    fs::path canonicalroot;
    // Each directory is walked at most once, whether it is reached by name or through links.
    std::set<fs::path> visited;                           // directories, canonical
    // Device and inode identify a file, so a second name of an already listed file is reported
    // against its first path.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;  // file identity -> first path
    Listing& listing;

    bool inside(const fs::path& target) const
    {
        // The comparison is component by component, so "/mnt/disc2" does not count as inside
        // "/mnt/disc".
        const auto [end, ignored] =
            std::mismatch(canonicalroot.begin(), canonicalroot.end(), target.begin(), target.end());
        return end == canonicalroot.end();
    }

    void file(const std::string& relative, const fs::path& path)
    {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            listing.problem(DiscProblemKind::Unreadable, relative, std::strerror(errno));
            return;
        }
        // A second name is still listed, so it can be read; it is only reported.
        const auto [first, added] = seen.emplace(std::pair(status.st_dev, status.st_ino), relative);
        if (!added)
            listing.problem(DiscProblemKind::SameFile, relative,
                            "the same file as " + utf8text(first->second));
        listing.directoryfiles[relative] = relative;
        listing.sizes[relative] = static_cast<std::uintmax_t>(status.st_size);
    }

    void directory(const std::string& relative, const fs::path& path, int depth)
    {
        std::error_code error;
        const fs::path canonical = fs::canonical(path, error);
        if (error || !visited.insert(canonical).second)
            return;  // a loop of links: seen already
        // The depth check comes after the directory is marked visited, so a refused directory is
        // reported once.
        if (depth > maxdepth) {
            listing.problem(DiscProblemKind::Refused, relative, "folders nested too deep");
            return;
        }
        std::vector<fs::directory_entry> entries;
        fs::directory_iterator walk(path, error);
        // Entries read before an error are kept and walked, after the error is reported.
        for (; !error && walk != fs::directory_iterator(); walk.increment(error))
            entries.push_back(*walk);
        if (error) {
            listing.problem(DiscProblemKind::Unreadable, relative.empty() ? "." : relative,
                            errortext(error));
            if (entries.empty())
                return;
        }
        // Sorting makes the walk's order, and so which of several names of a file counts as the
        // first, the same on every run.
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            const std::string below = relative.empty() ? name : relative + "/" + name;
            // At the disc's root, only the Photo CD folders and the overview file are looked at.
            if (depth == 0 && !photocdpart(name))
                continue;
            if (const char* why = badcomponent(name)) {
                listing.problem(DiscProblemKind::Refused, below, why);
                continue;
            }
            // The status does not follow links. Devices, FIFOs and sockets match no branch and are
            // skipped without a problem.
            const fs::file_status status = entry.symlink_status(error);
            if (fs::is_symlink(status)) {
                link(below, entry.path(), depth);
            } else if (fs::is_directory(status)) {
                directory(below, entry.path(), depth + 1);
            } else if (fs::is_regular_file(status)) {
                file(below, entry.path());
            }
        }
    }

    // A link is followed only when it leads to a file or folder inside the disc.
    void link(const std::string& relative, const fs::path& path, int depth)
    {
        std::error_code error;
        // canonical follows the whole chain of links; it fails on a dangling link or a loop.
        const fs::path target = fs::canonical(path, error);
        if (error) {
            listing.problem(DiscProblemKind::Refused, relative, "a link that leads nowhere");
            return;
        }
        if (!inside(target)) {
            listing.problem(DiscProblemKind::Refused, relative,
                            "a link to " + utf8text(target.string()) + ", outside the disc");
            return;
        }
        // `within` serves only the problem message.
        const std::string within = fs::relative(target, canonicalroot, error).generic_string();
        if (fs::is_directory(target, error)) {
            // The directory is walked under the link's own name; if its target was already walked,
            // the visited set stops a second walk.
            directory(relative, path, depth + 1);
        } else if (fs::is_regular_file(target, error)) {
            // A file reached through a link is listed under the link's path with the target's
            // size, and read through the link.
            listing.problem(DiscProblemKind::SameFile, relative, "a link to " + utf8text(within));
            listing.directoryfiles[relative] = relative;
            listing.sizes[relative] = fs::file_size(target, error);
        }
    }
};

// Whether a directory holds an entry of one of these names, in any case.
bool holdsany(const fs::path& directory, std::initializer_list<const char*> names)
{
    // Names are compared folded to lowercase, so "Images" matches "images".
    std::error_code error;
    for (fs::directory_iterator walk(directory, error); !error && walk != fs::directory_iterator();
         walk.increment(error))
        for (const char* name : names)
            if (lower(walk->path().filename().string()) == name)
                return true;
    return false;
}

// The disc's root for a directory given: the IMAGES or PHOTO_CD folder
// itself stands for the disc that holds it.
fs::path discroot(const std::string& given)
{
    // Given "/mnt/cd/IMAGES" with no IMAGES or PHOTO_CD folder inside it, the root is "/mnt/cd".
    // Given "/mnt/cd/PHOTO_CD/IMAGES", the first step gives "/mnt/cd/PHOTO_CD" and the second
    // "/mnt/cd".
    fs::path root(given);
    const auto folded = [](const fs::path& path) {
        // A path ending in "/" has an empty last component, so its parent gives the name.
        fs::path name = fs::absolute(path).lexically_normal();
        if (name.filename().empty())
            name = name.parent_path();
        return lower(name.filename().string());
    };
    if (folded(root) == "images" && !holdsany(root, {"images", "photo_cd"}))
        root = (root / "..").lexically_normal();
    if (folded(root) == "photo_cd" && !holdsany(root, {"photo_cd"}))
        root = (root / "..").lexically_normal();
    return root;
}

// --- Images -----------------------------------------------------------------------

const char* entrypath(archive_entry* entry)
{
    const char* path = archive_entry_pathname(entry);
    // Falls back to the UTF-8 name when the native one is missing; both may be null.
    return path ? path : archive_entry_pathname_utf8(entry);
}

// Resolves a link's target inside the image's tree: relative to the link's
// folder, ".." never above the root, an absolute target outside the disc.
// Links on the way are followed; gives the path of the entry reached.
std::optional<std::string> resolvelink(const std::string& link,
                                       const std::map<std::string, std::string>& links,
                                       std::string& why)
{
    // Resolution starts in the link's own folder.
    std::vector<std::string> path = split(link);
    path.pop_back();
    std::string target = links.at(link);
    // Each hop resolves one target. When the path reached is itself a link, the next hop starts
    // from that link's folder, which is why its name is popped below.
    for (int hop = 0; hop < maxlinkhops; ++hop) {
        if (target.starts_with("/")) {
            why = "a link to " + utf8text(target) + ", outside the disc";
            return std::nullopt;
        }
        for (const std::string& component : split(target)) {
            if (component.empty() || component == ".")
                continue;
            // Example: "IMAGES/A.PCD" pointing to "../PHOTO_CD/IMAGES/A.PCD" goes {IMAGES} -> {}
            // -> "PHOTO_CD/IMAGES/A.PCD". A ".." at the root is refused, not ignored.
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
        const std::string reached = join(path, path.size());
        const auto next = links.find(reached);
        // The path reached is not a link; the caller checks whether it is a file.
        if (next == links.end())
            return reached;
        path.pop_back();
        target = next->second;
    }
    // Reached after 16 hops, which also ends loops of links.
    why = "a chain of links too long";
    return std::nullopt;
}

void listimage(ImageHandle& handle, const std::string& imagepath, Listing& listing)
{
    ImageReader& image = *handle.image;
    // `declared` and `actual` are the sizes the image claims and has; the gap is reported once for
    // the whole image.
    if (image.actual < image.declared)
        listing.problems.push_back(
            {DiscProblemKind::Truncated, utf8text(imagepath) + ": the image is " +
                                             std::to_string(image.declared - image.actual) +
                                             " bytes shorter than it declares"});
    // Every regular file of the image (a link or second name may lead to one
    // outside the Photo CD part); the second names and links by path.
    std::map<std::string, std::pair<std::size_t, std::uintmax_t>> all;
    std::map<std::string, std::string> hardlinks, links;
    archive_entry* entry = nullptr;
    // Every entry is numbered, folders included, the same way localfiles counts them when it reads
    // the image again, so a number found here names the same entry there.
    for (std::size_t number = 0; nextentry(handle, entry); ++number) {
        const char* raw = entrypath(entry);
        const std::string path = cleanname(raw ? raw : "");
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFLNK)
            continue;
        const std::vector<std::string> components = split(path);
        const auto bad = std::find_if(components.begin(), components.end(),
                                      [](const std::string& c) { return badcomponent(c); });
        // A bad name is reported only when it lies in the Photo CD part, or when its first
        // component is itself bad; other bad entries are dropped silently. An entry whose name
        // cannot be read at all is always reported.
        if (!raw || bad != components.end()) {
            if (!raw || photocdpart(path) || badcomponent(components.front()))
                listing.problem(DiscProblemKind::Refused, raw ? path : "(an entry)",
                                raw ? badcomponent(*bad) : "a name that cannot be read");
            continue;
        }
        // The first entry of a name is kept, and any later one is refused.
        if (all.contains(path) || hardlinks.contains(path) || links.contains(path)) {
            listing.problem(DiscProblemKind::Refused, path, "a second entry of this name");
            continue;
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            links[path] = target ? target : "";
        } else if (const char* first = archive_entry_hardlink(entry)) {
            // The first name of a hard link is cleaned the same way, so it matches the keys of
            // `all`.
            hardlinks[path] = cleanname(first);
        } else {
            // The reader stands at the file's data now (or a little after
            // it, when the data came with the folder read before): a file
            // that may reach past the cut is read to its end to be sure.
            const auto size =
                static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            // A file whose data may lie past the end of a cut image is drained block by block, so
            // the reader's position shows how far it really went.
            if (image.position + size > image.actual) {
                const void* block = nullptr;
                std::size_t count = 0;
                la_int64_t offset = 0;
                while (archive_read_data_block(handle.reader.get(), &block, &count, &offset) ==
                       ARCHIVE_OK) {
                }
                // Only a file of the Photo CD part that reaches past the cut is reported.
                if (image.position > image.actual && photocdpart(path))
                    listing.problem(DiscProblemKind::Unreadable, path,
                                    "beyond the end of the image, which is cut short");
            }
            archive_read_data_skip(handle.reader.get());
            // The size recorded is the one the entry declares.
            all[path] = {number, static_cast<std::uintmax_t>(archive_entry_size(entry))};
        }
    }
    // Any status but end of archive means the listing stopped early and may be incomplete.
    if (handle.status != ARCHIVE_EOF)
        listing.problems.push_back({DiscProblemKind::Unreadable,
                                    utf8text(imagepath) + ": " +
                                        utf8text(archive_error_string(handle.reader.get())
                                                     ? archive_error_string(handle.reader.get())
                                                     : "cannot be read to its end")});

    for (const auto& [path, where] : all)
        if (photocdpart(path))
            listing.entries[path] = where;
    // Second names of a file and links inside the disc read the entry that
    // holds the bytes.
    for (const auto& [path, first] : hardlinks) {
        if (!photocdpart(path))
            continue;
        // The first name must be a regular entry; a second name of a second name is refused.
        const auto found = all.find(first);
        if (found == all.end()) {
            listing.problem(DiscProblemKind::Refused, path,
                            "a second name of a file not on the disc");
            continue;
        }
        listing.problem(DiscProblemKind::SameFile, path, "the same file as " + utf8text(first));
        listing.entries[path] = found->second;
    }
    for (const auto& [path, target] : links) {
        if (!photocdpart(path))
            continue;
        std::string why;
        const std::optional<std::string> reached = resolvelink(path, links, why);
        if (!reached) {
            listing.problem(DiscProblemKind::Refused, path, why);
            continue;
        }
        auto found = all.find(*reached);
        // A link that reaches a second name goes on to the entry holding the bytes.
        if (found == all.end() && hardlinks.contains(*reached))
            found = all.find(hardlinks.at(*reached));
        if (found == all.end()) {
            listing.problem(DiscProblemKind::Refused, path,
                            "a link to " + utf8text(*reached) + ", not a file on the disc");
            continue;
        }
        listing.problem(DiscProblemKind::SameFile, path, "a link to " + utf8text(*reached));
        listing.entries[path] = found->second;
    }
    // Sizes are taken from the entries, under each path that reads them.
    for (const auto& [path, where] : listing.entries)
        listing.sizes[path] = where.second;
}

// --- Pictures ---------------------------------------------------------------------

std::string sha256text(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // Gives the lowercase hex SHA-256 of the text.
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// The longest start of a UTF-8 text of at most `bytes` bytes that ends at
// a character's boundary.
std::string utf8prefix(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // A byte of the form 10xxxxxx continues a character, so the cut moves back until it falls
    // before a character's first byte; a two-byte character straddling the limit is dropped whole.
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

// A pack's name as it is written in the scratch directory: letters, digits,
// "_" and "-" only, no dot (the decoder takes the name up to its first dot
// to find the 64Base directory).
std::string localname(const std::string& name)
{
    std::string local;
    // Keeps the first 64 bytes and turns each byte that is not an ASCII letter, digit or "-" into
    // "_", so "A.B" gives "A_B"; each byte of a non-ASCII character becomes its own "_".
    for (const char c : name.substr(0, maxlocalname))
        local += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    return local.empty() ? "pack" : local;
}

}  // namespace

const char* discproblemname(DiscProblemKind kind) { return problemnames[static_cast<int>(kind)]; }

bool discproblemloses(DiscProblemKind kind)
{
    // A renamed picture or a second name loses nothing from the archive; every other kind does.
    return kind != DiscProblemKind::Renamed && kind != DiscProblemKind::SameFile;
}

std::optional<std::string> Disc::overviewtext() const
{
    // `overview_` holds the overview's path on the disc, set only when one was found.
    if (!overview_)
        return std::nullopt;
    return utf8text(*overview_);
}

std::optional<Disc> Disc::open(const std::string& path, std::string& message)
{
    Disc disc;
    Listing listing;
    std::error_code error;
    // A directory is walked in place; anything else is tried as an ISO 9660 image.
    if (fs::is_directory(path, error)) {
        const fs::path root = discroot(path);
        disc.root_ = root.string();
        fs::path named = fs::absolute(root, error).lexically_normal();
        if (named.filename().empty())
            named = named.parent_path();
        disc.name_ = utf8text(named.filename().string());
        disc.identity_.label = disc.name_;
        // The walk compares every link target against the canonical root.
        DirectoryWalk walk{root, fs::canonical(root, error), {}, {}, listing};
        walk.directory("", root, 0);
    } else {
        std::optional<ImageHandle> handle = openimage(path);
        if (!handle) {
            message = utf8text(path) + ": neither a directory nor a readable ISO 9660 image";
            return std::nullopt;
        }
        disc.root_ = path;
        disc.image_ = true;
        disc.name_ = utf8text(fs::path(path).stem().string());
        // The image's volume label names the disc, unless it is empty.
        disc.identity_.label = handle->label.empty() ? disc.name_ : handle->label;
        listimage(*handle, path, listing);
        for (const auto& [file, where] : listing.entries)
            disc.files_[file] = {{}, where.first, where.second};
    }
    // Only a directory walk fills `directoryfiles`; each such file is read through its path, with
    // entry 0.
    for (const auto& [file, local] : listing.directoryfiles)
        disc.files_[file] = {local, 0, listing.sizes[file]};
    disc.problems_ = std::move(listing.problems);

    std::string filelist;
    // The identity digest covers each path and size, in path order, each path ending in a zero
    // byte. Two listings with the same names and sizes get the same digest whatever the bytes.
    for (const auto& [file, source] : disc.files_)
        filelist += file + '\0' + std::to_string(source.size) + '\n';
    disc.identity_.digest = sha256text(filelist);

    // Packs lie in IMAGES, beside or inside a PHOTO_CD folder; their 64Base
    // directories in IPE beside IMAGES. The folder holding IMAGES is the
    // prefix ("" or "PHOTO_CD/" as written on the disc).
    struct Extension {
        std::string prefix, directory;
        std::vector<std::string> files;
    };
    std::vector<Extension> extensions;
    std::vector<std::pair<std::string, std::string>> packs;  // prefix, path
    for (const auto& [file, source] : disc.files_) {
        const std::vector<std::string> parts = split(file);
        // PHOTO_CD counts only as a folder, in any letter case, and becomes the prefix spelled as
        // on the disc.
        const bool inside = parts.size() > 1 && lower(parts[0]) == "photo_cd";
        const std::string prefix = inside ? parts[0] + "/" : "";
        const std::vector<std::string> rest(parts.begin() + (inside ? 1 : 0), parts.end());
        if (rest.size() == 1 && lower(rest[0]) == "overview.pcd") {
            // When there are several overview files, the first in path order wins.
            if (!disc.overview_)
                disc.overview_ = file;
        } else if (rest.size() == 2 && lower(rest[0]) == "images" &&
                   lower(rest[1]).ends_with(".pcd")) {
            packs.emplace_back(prefix, file);
        } else if (rest.size() == 4 && lower(rest[0]) == "ipe" && lower(rest[2]) == "64base") {
            const std::string directory = rest[1] + "/" + rest[2];
            auto found =
                std::find_if(extensions.begin(), extensions.end(), [&](const Extension& e) {
                    return e.prefix == prefix && e.directory == directory;
                });
            if (found == extensions.end())
                found = extensions.insert(extensions.end(), Extension{prefix, directory, {}});
            found->files.push_back(file);
        }
    }

    // Taken names are folded to lowercase, so names differing only in case collide. "overview" is
    // taken from the start, so a pack of that name becomes "overview-2".
    std::set<std::string> taken{"overview"};
    for (const auto& [prefix, pack] : packs) {
        const std::string leaf = pack.substr(pack.rfind('/') + 1);
        // Drops the four bytes of ".pcd", whose case was checked when the pack was found.
        const std::string stem = leaf.substr(0, leaf.size() - 4);
        DiscPicture picture;
        picture.pack = pack;
        picture.packtext = utf8text(pack);
        picture.size = disc.files_[pack].size;
        std::string base = utf8prefix(utf8text(stem), maxpicturename);
        if (base.empty())
            base = "unnamed";
        picture.name = base;
        // Packs come in byte order of their paths, so of "IMAGES/IMG0001.PCD" and
        // "PHOTO_CD/IMAGES/img0001.pcd" the second becomes "img0001-2".
        for (int number = 2; taken.contains(lower(picture.name)); ++number)
            picture.name = base + "-" + std::to_string(number);
        taken.insert(lower(picture.name));
        // The reason given depends on whether shortening or the empty name changed `base`, or only
        // the numbering did.
        if (picture.name != utf8text(stem))
            disc.problems_.push_back(
                {DiscProblemKind::Renamed,
                 picture.packtext + ": archived as " + picture.name +
                     (base != utf8text(stem) ? " (its name is empty or too long)"
                                             : " (another pack or the overview has its name "
                                               "in some letter case)")});

        // Its 64Base directory: IPE/<name up to the first dot>/64BASE beside
        // IMAGES, the exact name first, else one in another letter case.
        const std::string key = stem.substr(0, stem.find('.'));
        const Extension* chosen = nullptr;
        // The exact pass runs first and the first match is kept, so a directory in the exact case
        // wins over one in another case. Only directories under the same prefix count.
        for (const bool exact : {true, false})
            for (const Extension& extension : extensions) {
                const std::string directory =
                    extension.directory.substr(0, extension.directory.find('/'));
                if (!chosen && extension.prefix == prefix &&
                    (exact ? directory == key : lower(directory) == lower(key)))
                    chosen = &extension;
            }
        if (chosen) {
            picture.extension = chosen->files;
            for (const std::string& file : chosen->files)
                picture.hasextension =
                    picture.hasextension || lower(file.substr(file.rfind('/') + 1)) == "info.ic";
        }
        disc.pictures_.push_back(std::move(picture));
    }
    // The sort is stable, so names equal when folded keep their order from above.
    std::stable_sort(
        disc.pictures_.begin(), disc.pictures_.end(),
        [](const DiscPicture& a, const DiscPicture& b) { return lower(a.name) < lower(b.name); });
    if (disc.pictures_.empty()) {
        message = utf8text(path) + ": no image packs (IMAGES/*.PCD) found";
        // Only problems that lose files are added to the message.
        for (const DiscProblem& problem : disc.problems_)
            if (discproblemloses(problem.kind))
                message += "; " + problem.text;
        return std::nullopt;
    }
    return disc;
}

bool Disc::localfiles(const std::vector<std::string>& files, const std::string& scratch,
                      std::string& first, std::string& message) const
{
    std::vector<std::string> local;
    if (!localfiles(files, scratch, local, message))
        return false;
    // The first local path is the pack's, or the overview's.
    first = local.front();
    return true;
}

bool Disc::localfiles(const std::vector<std::string>& files, const std::string& scratch,
                      std::vector<std::string>& local, std::string& message) const
{
    local.clear();
    // An empty list fails without a message.
    if (files.empty())
        return false;
    std::vector<const Source*> sources;
    for (const std::string& file : files) {
        // Every file must be one the listing kept; nothing else is read.
        const auto found = files_.find(file);
        if (found == files_.end()) {
            message = utf8text(file) + ": not a file of the disc";
            return false;
        }
        sources.push_back(&found->second);
    }
    if (!image_) {
        for (const Source* source : sources) {
            local.push_back((fs::path(root_) / source->path).string());
            // A path starting with "-" gets "./" in front, so the decoder cannot take it for an
            // option.
            if (local.back().starts_with("-"))
                local.back() = "./" + local.back();
        }
        return true;
    }

    // Names made here: the pack (or overview) and its 64Base files, each
    // file name checked when the disc was listed.
    const auto picture =
        std::find_if(pictures_.begin(), pictures_.end(),
                     [&](const DiscPicture& p) { return p.pack == files.front(); });
    const std::string localpack = localname(picture == pictures_.end() ? "" : picture->name);
    const fs::path base = fs::absolute(scratch);
    // Entry -> the disc path and local target of each name it has here.
    std::map<std::size_t, std::vector<std::pair<std::string, fs::path>>> wanted;
    // The first file is the pack or overview; the rest go to ipe/<localpack>/64base under their
    // own last component, whose name was checked when the disc was listed.
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path target;
        if (i > 0)
            target = base / "ipe" / localpack / "64base" / files[i].substr(files[i].rfind('/') + 1);
        else if (picture == pictures_.end())
            target = base / "overview.pcd";
        else
            target = base / "images" / (localpack + ".pcd");
        // Grouped by entry, so an entry reached by several names is read from the image once and
        // then copied to its other names.
        wanted[sources[i]->entry].emplace_back(files[i], target);
        local.push_back(target.string());
    }

    // The image is read again from its start, so entry numbers count up as they did in listimage.
    std::optional<ImageHandle> handle = reopenimage(root_, message);
    if (!handle)
        return false;
    archive* reader = handle->reader.get();
    archive_entry* entry = nullptr;
    std::size_t extracted = 0;
    // Reading stops as soon as every wanted entry has been extracted.
    for (std::size_t number = 0; extracted < wanted.size() && nextentry(*handle, entry); ++number) {
        const auto found = wanted.find(number);
        if (found == wanted.end())
            continue;
        const auto& [file, target] = found->second.front();
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        // O_EXCL fails when the target already exists, so the scratch directory must not already
        // hold these names. O_NOFOLLOW refuses a link in its place.
        const int out =
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            message = utf8text(file) + ": cannot extract to " + utf8text(target.string()) + ": " +
                      std::strerror(errno);
            return false;
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        bool written = true;
        int status = ARCHIVE_OK;
        // Each block is written at its own offset, so gaps in sparse data are left as holes.
        while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK)
            written = written && ::pwrite(out, block, size, static_cast<off_t>(offset)) ==
                                     static_cast<ssize_t>(size);
        // A failing close counts as a failed write.
        written = ::close(out) == 0 && written;
        if (status != ARCHIVE_EOF || !written) {
            message = utf8text(file) + ": cannot extract from the image";
            return false;
        }
        // A position past the real end means the file's data reached beyond the cut.
        if (handle->image->position > handle->image->actual) {
            message = utf8text(file) + ": the image ends before this file does";
            return false;
        }
        for (std::size_t i = 1; i < found->second.size(); ++i) {
            fs::create_directories(found->second[i].second.parent_path(), error);
            // The first name's file is copied to each further name of the same entry.
            if (!fs::copy_file(target, found->second[i].second, error)) {
                message = utf8text(found->second[i].first) + ": cannot extract from the image";
                return false;
            }
        }
        ++extracted;
    }
    // Fewer wanted entries were found than the listing recorded.
    if (extracted < wanted.size()) {
        message = utf8text(root_) + ": files missing from the image";
        return false;
    }
    return true;
}

}  // namespace filmarchive
