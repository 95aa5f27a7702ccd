// Finding the packs, the overview file and the 64Base directories among a
// disc's files, naming its pictures, and extracting one picture's files from
// an image into the scratch directory under names made here.
#include "disc.h"

#include "descriptor.h"
#include "digest.h"
#include "discimage.h"
#include "discnames.h"
#include "discwalk.h"
#include "text.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

// Gives the overview file's path, as Disc::open found it, converted to UTF-8 for records; empty
// when the disc has no OVERVIEW.PCD.
std::optional<std::string> Disc::overviewtext() const
{
    if (!overview_)
        return std::nullopt;
    return utf8text(*overview_);
}

// Lists the disc's files from a directory walk or an image walk, then derives the identity digest
// and sorts the files into the overview, packs and 64Base directories. It then names each pack's
// picture and pairs it with its 64Base directory. Fails unless at least one pack is found.
std::optional<Disc> Disc::open(const std::string& path, std::string& message)
{
    Disc disc;
    DiscContents contents;
    std::error_code error;
    if (fs::is_directory(path, error)) {
        const fs::path root = discroot(path);
        disc.root_ = root.string();
        // The root is opened once as an O_PATH descriptor and held in a shared_ptr, so every copy
        // of this Disc refers to the same opened root.
        disc.rootdirectory_ = std::make_shared<const Descriptor>(
            ::open(disc.root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        fs::path named = fs::absolute(root, error).lexically_normal();
        // A path with a trailing slash ("/discs/ABC/") keeps an empty filename after
        // lexical_normal, so its parent gives the name "ABC".
        if (named.filename().empty())
            named = named.parent_path();
        disc.name_ = fieldtext(named.filename().string());
        disc.identity_.label = disc.name_;
        walkdirectory(root, contents);
    } else {
        bool refused = false;
        std::optional<RawImage> raw = RawImage::open(path, message, refused);
        // A refused raw image ends the open with the message RawImage::open left, instead of being
        // tried again as a plain ISO file.
        if (refused)
            return std::nullopt;
        if (raw)
            disc.raw_ = std::make_shared<const RawImage>(std::move(*raw));
        // With raw_ still null, openimage reads the path as a plain ISO file.
        std::optional<ImageHandle> handle = openimage(path, disc.raw_);
        if (!handle) {
            // The message tells a raw image without a file system apart from input that is no
            // image at all.
            message = utf8text(path) + (disc.raw_ ? ": no ISO 9660 file system on its first track"
                                                  : ": neither a directory nor a readable ISO "
                                                    "9660 image or raw disc image");
            return std::nullopt;
        }
        disc.root_ = path;
        disc.image_ = true;
        disc.name_ = fieldtext(fs::path(path).stem().string());
        // A blank volume label (trimmed to empty by openimage) falls back to the file's stem.
        disc.identity_.label = handle->label.empty() ? disc.name_ : fieldtext(handle->label);
        walkimage(*handle, path, contents);
    }
    disc.files_ = std::move(contents.files);
    disc.problems_ = std::move(contents.problems);
    // Only a raw image carries sectors to check; the problems it adds join those from the walk.
    if (disc.raw_)
        disc.checksectors();

    std::string filelist;
    // files_ is a std::map, so this runs in path-byte order; e.g. "IMAGES/IMG0001.PCD", a zero
    // byte, then "4718592" and a line feed.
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
        const std::vector<std::string> parts = splitpath(file);
        // A PHOTO_CD folder counts only when something lies inside it; its name keeps its letter
        // case in the prefix.
        const bool inside = parts.size() > 1 && asciilower(parts[0]) == "photo_cd";
        const std::string prefix = inside ? parts[0] + "/" : "";
        const std::vector<std::string> rest(parts.begin() + (inside ? 1 : 0), parts.end());
        if (rest.size() == 1 && asciilower(rest[0]) == "overview.pcd") {
            // When several paths match, the first in path order is kept.
            if (!disc.overview_)
                disc.overview_ = file;
        } else if (rest.size() == 2 && asciilower(rest[0]) == "images" &&
                   asciilower(rest[1]).ends_with(".pcd")) {
            packs.emplace_back(prefix, file);
        } else if (rest.size() == 4 && asciilower(rest[0]) == "ipe" &&
                   asciilower(rest[2]) == "64base") {
            const std::string directory = rest[1] + "/" + rest[2];
            auto found =
                std::find_if(extensions.begin(), extensions.end(), [&](const Extension& e) {
                    return e.prefix == prefix && e.directory == directory;
                });
            // Groups are kept apart by prefix, so an IPE beside a root IMAGES never serves the one
            // inside PHOTO_CD.
            if (found == extensions.end())
                found = extensions.insert(extensions.end(), Extension{prefix, directory, {}});
            found->files.push_back(file);
        }
    }

    PictureNames names;
    for (const auto& [prefix, pack] : packs) {
        const std::string leaf = pack.substr(pack.rfind('/') + 1);
        // The pack path always holds a '/' (IMAGES/<leaf>), and the ".pcd" test guarantees the
        // four characters cut here.
        const std::string stem = leaf.substr(0, leaf.size() - 4);
        DiscPicture picture;
        picture.pack = pack;
        picture.packtext = utf8text(pack);
        picture.size = disc.files_[pack].size;
        std::string why;
        picture.name = names.name(utf8text(stem), why);
        // `why` is set only when the name had to differ from the stem, e.g. to stay unique in any
        // letter case.
        if (!why.empty())
            disc.problems_.push_back(
                {DiscProblemKind::Renamed,
                 picture.packtext + ": archived as " + picture.name + " (" + why + ")"});

        // Its 64Base directory: IPE/<name up to the first dot>/64BASE beside
        // IMAGES, the exact name first, else one in another letter case.
        const std::string key = stem.substr(0, stem.find('.'));
        const Extension* chosen = nullptr;
        // On the case-blind second pass, `!chosen` keeps any exact match from the first pass.
        // Within a pass, the first matching group wins.
        for (const bool exact : {true, false})
            for (const Extension& extension : extensions) {
                const std::string directory =
                    extension.directory.substr(0, extension.directory.find('/'));
                if (!chosen && extension.prefix == prefix &&
                    (exact ? directory == key : asciilower(directory) == asciilower(key)))
                    chosen = &extension;
            }
        if (chosen) {
            picture.extension = chosen->files;
            for (const std::string& file : chosen->files)
                picture.hasextension = picture.hasextension ||
                                       asciilower(file.substr(file.rfind('/') + 1)) == "info.ic";
        }
        disc.pictures_.push_back(std::move(picture));
    }
    // Being stable, the sort keeps names equal in lower case in pack path order.
    std::stable_sort(disc.pictures_.begin(), disc.pictures_.end(),
                     [](const DiscPicture& a, const DiscPicture& b) {
                         return asciilower(a.name) < asciilower(b.name);
                     });
    if (disc.pictures_.empty()) {
        message = utf8text(path) + ": no image packs (IMAGES/*.PCD) found";
        // Only problems that lose files are appended, as a likely reason no pack was seen.
        for (const DiscProblem& problem : disc.problems_)
            if (discproblemloses(problem.kind))
                message += "; " + problem.text;
        return std::nullopt;
    }
    return disc;
}

// O_EXCL with O_NOFOLLOW refuses a target that already exists, a link included. The copy is made
// with mode 0600. A failed create_directories shows up as the open's error.
bool Disc::copybeneath(const std::string& file, const std::string& target,
                       std::string& message) const
{
    std::string problem;
    const Descriptor in(openbeneath(file, problem));
    if (in.fd < 0) {
        message = utf8text(file) + ": " + problem;
        return false;
    }
    std::error_code error;
    fs::create_directories(fs::path(target).parent_path(), error);
    const Descriptor out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string copying = utf8text(file) + ": cannot copy to " + utf8text(target) + ": ";
    if (out.fd < 0) {
        message = copying + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(in.fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            message = utf8text(file) + ": " + std::strerror(errno);
            return false;
        }
        if (count == 0)
            return true;
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(out.fd, buffer.data() + written,
                                         static_cast<std::size_t>(count - written));
            if (step < 0 && errno != EINTR) {
                message = copying + std::strerror(errno);
                return false;
            }
            // A write interrupted before writing anything returns -1 and adds nothing, so the same
            // bytes are tried again. A partial write advances by what was written.
            written += std::max<ssize_t>(step, 0);
        }
    }
}

// files[0] is a pack or the overview file, and any others are its 64Base files. An empty list
// fails without a message, and every name must be a file the listing found.
bool Disc::localfiles(const std::vector<std::string>& files, const std::string& scratch,
                      std::vector<std::string>& local, std::string& message) const
{
    local.clear();
    if (files.empty())
        return false;
    std::vector<const DiscSource*> sources;
    for (const std::string& file : files) {
        const auto found = files_.find(file);
        if (found == files_.end()) {
            message = utf8text(file) + ": not a file of the disc";
            return false;
        }
        sources.push_back(&found->second);
    }
    // Names made here: the pack (or overview) and its 64Base files, each
    // file name checked when the disc was listed.
    const auto picture =
        std::find_if(pictures_.begin(), pictures_.end(),
                     [&](const DiscPicture& p) { return p.pack == files.front(); });
    // A first file that is no picture's pack is taken as the overview file.
    const std::string localpack = localname(picture == pictures_.end() ? "" : picture->name);
    const fs::path base = fs::absolute(scratch);
    // Entry -> the disc path and local target of each name it has here.
    std::map<std::size_t, std::vector<std::pair<std::string, fs::path>>> wanted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        fs::path target;
        if (i > 0)
            target = base / "ipe" / localpack / "64base" / files[i].substr(files[i].rfind('/') + 1);
        else if (picture == pictures_.end())
            target = base / "overview.pcd";
        else
            target = base / "images" / (localpack + ".pcd");
        // Several disc names on one image entry are grouped: the entry is extracted once, and its
        // other names are copied from that extract.
        wanted[sources[i]->entry].emplace_back(files[i], target);
        local.push_back(target.string());
    }
    // A 64Base file that cannot be read is left out, as one missing from
    // the disc: the decoder then falls back from 64Base with its reason.
    if (!image_) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string problem;
            // Only the first file's failure ends the call.
            if (!copybeneath(files[i], local[i], problem) && i == 0) {
                message = problem;
                return false;
            }
        }
        return true;
    }

    // The image is opened afresh with the same raw image so its listing starts from the first
    // entry.
    std::optional<ImageHandle> handle = reopenimage(root_, message, raw_);
    if (!handle)
        return false;
    archive* reader = handle->reader.get();
    archive_entry* entry = nullptr;
    std::size_t extracted = 0;
    // Entries are numbered in listing order, the same order that filled DiscSource::entry. The
    // pass stops as soon as every wanted entry has been extracted.
    for (std::size_t number = 0; extracted < wanted.size() && nextentry(*handle, entry); ++number) {
        const auto found = wanted.find(number);
        if (found == wanted.end())
            continue;
        const auto& [file, target] = found->second.front();
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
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
        while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK)
            written = written && ::pwrite(out, block, size, static_cast<off_t>(offset)) ==
                                     static_cast<ssize_t>(size);
        // A failing close counts as a failed write.
        written = ::close(out) == 0 && written;
        if (status != ARCHIVE_EOF || !written) {
            message = utf8text(file) + ": cannot extract from the image";
            return false;
        }
        // A position beyond `actual` means libarchive was fed zero padding past the image's real
        // end to complete this file. The file is then only partly on the image.
        if (handle->image->position > handle->image->actual) {
            message = utf8text(file) + ": the image ends before this file does";
            return false;
        }
        for (std::size_t i = 1; i < found->second.size(); ++i) {
            fs::create_directories(found->second[i].second.parent_path(), error);
            if (!fs::copy_file(target, found->second[i].second, error)) {
                message = utf8text(found->second[i].first) + ": cannot extract from the image";
                return false;
            }
        }
        ++extracted;
    }
    // Entries never reached before the listing ended leave their files unextracted.
    if (extracted < wanted.size()) {
        message = utf8text(root_) + ": files missing from the image";
        return false;
    }
    return true;
}

}  // namespace filmarchive
