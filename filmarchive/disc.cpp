// Finding the packs, the overview file and the 64Base directories of a disc.
#include "disc.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An ISO 9660 name without its version suffix and leading "./".
std::string cleanname(std::string name)
{
    while (name.starts_with("./"))
        name.erase(0, 2);
    const std::size_t version = name.rfind(';');
    if (version != std::string::npos && name.find('/', version) == std::string::npos)
        name.erase(version);
    if (name.ends_with("."))
        name.pop_back();
    return name;
}

using ArchiveHandle = std::unique_ptr<archive, int (*)(archive*)>;

ArchiveHandle openimage(const std::string& path)
{
    ArchiveHandle reader(archive_read_new(), archive_read_free);
    archive_read_support_format_iso9660(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        return ArchiveHandle(nullptr, archive_read_free);
    return reader;
}

// The regular files of the disc's Photo CD part, relative to its root: the
// top level is searched for PHOTO_CD, IMAGES, IPE and OVERVIEW.PCD only.
std::vector<std::string> listdirectory(const fs::path& root)
{
    static const std::set<std::string> wanted{"photo_cd", "images", "ipe", "overview.pcd"};
    std::vector<std::string> files;
    std::error_code error;
    for (const fs::directory_entry& top : fs::directory_iterator(root, error)) {
        const std::string name = top.path().filename().string();
        if (!wanted.contains(lower(name)))
            continue;
        if (top.is_regular_file(error)) {
            files.push_back(name);
            continue;
        }
        for (auto walk = fs::recursive_directory_iterator(top.path(), error);
             !error && walk != fs::end(walk); walk.increment(error))
            if (walk->is_regular_file(error))
                files.push_back(fs::relative(walk->path(), root, error).generic_string());
    }
    return files;
}

std::vector<std::string> listimage(archive* reader)
{
    std::vector<std::string> files;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFREG)
            files.push_back(cleanname(archive_entry_pathname(entry)));
        archive_read_data_skip(reader);
    }
    return files;
}

// A path on the disc, in lower case, split into the PHOTO_CD folder it lies
// in (as written on the disc; empty at the root) and the path below it.
struct DiscPath {
    std::string prefix;
    std::string rest;
};

DiscPath splitphotocd(const std::string& folded, const std::string& original)
{
    if (folded.starts_with("photo_cd/"))
        return {original.substr(0, 9), folded.substr(9)};
    return {"", folded};
}

}  // namespace

std::optional<Disc> Disc::open(const std::string& path, std::string& message)
{
    Disc disc;
    disc.path_ = path;
    std::error_code error;
    std::vector<std::string> files;
    if (fs::is_directory(path, error)) {
        files = listdirectory(path);
        disc.name_ = fs::path(path).lexically_normal().filename().string();
        if (disc.name_.empty())
            disc.name_ =
                fs::absolute(path, error).lexically_normal().parent_path().filename().string();
    } else {
        const ArchiveHandle reader = openimage(path);
        if (!reader) {
            message = path + ": neither a directory nor a readable ISO 9660 image";
            return std::nullopt;
        }
        files = listimage(reader.get());
        disc.image_ = true;
        disc.name_ = fs::path(path).stem().string();
    }

    // Lower-case path -> path as on the disc. Packs lie in IMAGES, beside or
    // inside PHOTO_CD; their 64Base directories in IPE beside IMAGES.
    std::map<std::string, std::string> byname;
    for (const std::string& file : files)
        byname.emplace(lower(file), file);
    std::map<std::string, DiscPicture> pictures;
    for (const auto& [folded, original] : byname) {
        const auto [prefix, rest] = splitphotocd(folded, original);
        if (rest == "overview.pcd" && !disc.overview_) {
            disc.overview_ = original;
        } else if (rest.starts_with("images/") && rest.ends_with(".pcd") &&
                   rest.find('/', 7) == std::string::npos) {
            const std::string name = original.substr(prefix.size() + 7, rest.size() - 7 - 4);
            DiscPicture& picture = pictures[prefix + lower(name)];
            picture.name = name;
            picture.pack = original;
        }
    }
    for (const auto& [folded, original] : byname) {
        const auto [prefix, rest] = splitphotocd(folded, original);
        if (!rest.starts_with("ipe/"))
            continue;
        const std::size_t slash = rest.find('/', 4);
        if (slash == std::string::npos || !rest.substr(slash).starts_with("/64base/"))
            continue;
        const auto found = pictures.find(prefix + rest.substr(4, slash - 4));
        if (found == pictures.end())
            continue;
        found->second.extension.push_back(original);
        if (rest.substr(slash) == "/64base/info.ic")
            found->second.hasextension = true;
    }
    for (auto& [key, picture] : pictures)
        if (!picture.pack.empty())
            disc.pictures_.push_back(picture);
    if (disc.pictures_.empty()) {
        message = path + ": no image packs (IMAGES/*.PCD) found";
        return std::nullopt;
    }
    return disc;
}

bool Disc::localfiles(const std::vector<std::string>& files, const std::string& scratch,
                      std::string& first, std::string& message) const
{
    if (files.empty())
        return false;
    if (!image_) {
        first = (fs::path(path_) / files.front()).string();
        return true;
    }
    first = (fs::path(scratch) / files.front()).string();
    const std::set<std::string> wanted(files.begin(), files.end());
    std::size_t extracted = 0;
    const ArchiveHandle reader = openimage(path_);
    if (!reader) {
        message = path_ + ": cannot read the image";
        return false;
    }
    archive_entry* entry = nullptr;
    while (extracted < wanted.size() &&
           archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const std::string name = cleanname(archive_entry_pathname(entry));
        if (archive_entry_filetype(entry) != AE_IFREG || !wanted.contains(name)) {
            archive_read_data_skip(reader.get());
            continue;
        }
        const fs::path target = fs::path(scratch) / name;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        std::ofstream out(target, std::ios::binary);
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int status = ARCHIVE_OK;
        while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
               ARCHIVE_OK)
            out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        out.close();
        if (status != ARCHIVE_EOF || !out) {
            message = name + ": cannot extract from the image";
            return false;
        }
        ++extracted;
    }
    if (extracted < wanted.size()) {
        message = path_ + ": files missing from the image";
        return false;
    }
    return true;
}

}  // namespace filmarchive
