// Reading the disc's files whole, for their hashes and copies: from a
// directory one file after the other, from an image in one pass through it.
// Nothing is written anywhere.
#include "disc.h"

#include "descriptor.h"
#include "discimage.h"
#include "discnames.h"
#include "text.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace filmarchive {

// One entry for each file in files_, with its name also as UTF-8 text and the size the directory
// or image listed, not a size read now.
std::vector<DiscFile> Disc::files() const
{
    std::vector<DiscFile> listed;
    for (const auto& [file, source] : files_)
        listed.push_back({file, utf8text(file), source.size});
    return listed;
}

std::optional<std::string> Disc::imagefile() const
{
    // Only a non-raw image is given back by its path; for a directory or a raw image there is
    // none.
    if (!image_ || raw_)
        return std::nullopt;
    return root_;
}

// Opens a file by its path below the disc's root descriptor and hands the caller a descriptor it
// must close, or gives -1 with problem set. O_NONBLOCK keeps a FIFO from blocking the open; the
// fstat check then refuses anything not regular.
int Disc::openbeneath(const std::string& file, std::string& problem) const
{
    if (!rootdirectory_ || rootdirectory_->fd < 0) {
        problem = "the disc's folder cannot be opened";
        return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // With RESOLVE_BENEATH, any step through ".." or a link that would leave the root fails with
    // EXDEV.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Descriptor in(static_cast<int>(::syscall(SYS_openat2, rootdirectory_->fd, file.c_str(), &how, sizeof how)));
    // ENOSYS or EPERM from openat2 leads to one openat for each component instead.
    if (in.fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        // A kernel without openat2 (before 5.6): folder by folder, no link
        // followed at all.
        const std::vector<std::string> components = splitpath(file);
        // A duplicate, so that the loop's descriptors can be closed without closing
        // rootdirectory_.
        Descriptor folder(::fcntl(rootdirectory_->fd, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; folder.fd >= 0 && i + 1 < components.size(); ++i) {
            Descriptor next(::openat(folder.fd, components[i].c_str(),
                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // After the swap, next holds the folder just left and closes it; a failed openat
            // leaves folder at -1 and ends the loop.
            std::swap(folder.fd, next.fd);
        }
        // splitpath always gives at least one component, so back() has one.
        if (folder.fd >= 0)
            in.fd = ::openat(folder.fd, components.back().c_str(),
                             O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        // O_NOFOLLOW gives ELOOP on a final link and O_DIRECTORY gives ENOTDIR on a link in the
        // middle; both are told as a link leaving the disc.
        if (in.fd < 0 && (errno == ELOOP || errno == ENOTDIR))
            errno = EXDEV;
    }
    struct stat status {};
    if (in.fd < 0) {
        problem = errno == EXDEV ? "a link that leads out of the disc" : std::strerror(errno);
        return -1;
    }
    if (::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "not a regular file";
        return -1;
    }
    // Ownership passes to the caller: clearing in.fd keeps its destructor from closing it.
    const int fd = in.fd;
    in.fd = -1;
    return fd;
}

// begin is called for every name; end follows only when begin returned true, and a false from
// bytes stops that name's bytes but still ends it. From a directory each file is streamed in 1 MiB
// chunks; from an image the names are gathered by entry and read in one forward pass.
bool Disc::readfiles(const std::vector<std::string>& files, FileSink& sink,
                     std::string& message) const
{
    constexpr std::size_t chunk = 1 << 20;
    // Entry of the image -> the names wanted of it.
    struct Name {
        std::string file;
        bool begun = false;   // the sink took it
        bool taking = false;  // and still wants bytes
    };
    using Reading = std::vector<Name>;
    // Ordered by entry number; a link or second name shares its entry with the file, so the
    // entry's bytes are read once and given to every name.
    std::map<std::size_t, Reading> wanted;
    for (const std::string& file : files) {
        const auto found = files_.find(file);
        if (found == files_.end()) {
            if (sink.begin(file))
                sink.end(file, "not a file of the disc");
            continue;
        }
        if (image_) {
            wanted[found->second.entry].push_back({file});
            continue;
        }
        if (!sink.begin(file))
            continue;
        std::string problem;
        const Descriptor in(openbeneath(file, problem));
        if (in.fd < 0) {
            sink.end(file, problem);
            continue;
        }
        std::vector<std::uint8_t> buffer(chunk);
        for (;;) {
            const ssize_t count = ::read(in.fd, buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                problem = std::strerror(errno);
            if (count <= 0 || !sink.bytes(file, buffer.data(), static_cast<std::size_t>(count)))
                break;
        }
        sink.end(file, problem);
    }
    if (wanted.empty())
        return true;

    // A reader from the image's start; when none can be had, the whole call fails with message as
    // reopenimage set it.
    std::optional<ImageHandle> handle = reopenimage(root_, message, raw_);
    if (!handle)
        return false;
    archive* reader = handle->reader.get();
    archive_entry* entry = nullptr;
    // Entries are counted here as walkimage counts them, so number matches DiscSource::entry; the
    // pass stops once no wanted entry is left.
    for (std::size_t number = 0; !wanted.empty() && nextentry(*handle, entry); ++number) {
        const auto found = wanted.find(number);
        if (found == wanted.end())
            continue;
        Reading& names = found->second;
        bool any = false;
        // The assignment stands left of ||, so begin is called for every name even after an
        // earlier one took it; any is true when at least one did.
        for (Name& name : names)
            any = (name.begun = name.taking = sink.begin(name.file)) || any;
        // Hands the bytes to every name still taking them; false when none is.
        const auto give = [&](const std::uint8_t* data, std::size_t count) {
            bool taking = false;
            for (Name& name : names)
                if (name.taking)
                    taking = (name.taking = sink.bytes(name.file, data, count)) || taking;
            return taking;
        };
        std::uint64_t position = 0;
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while (any &&
               (read = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
            // A hole in a sparse file reads as zero bytes.
            static const std::vector<std::uint8_t> zeros(chunk);
            // A gap between the bytes given so far and the next block's offset is filled with
            // zeros in pieces of at most chunk: a block at offset 3 MiB after position 0 comes
            // after three 1 MiB pieces.
            while (any && position < static_cast<std::uint64_t>(offset)) {
                const auto count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(chunk, static_cast<std::uint64_t>(offset) - position));
                any = give(zeros.data(), count);
                position += count;
            }
            if (any)
                any = give(static_cast<const std::uint8_t*>(block), size);
            position += size;
        }
        std::string problem;
        // A read error is told only when some name still wanted bytes; otherwise a reader position
        // past the image's actual end means the file was cut.
        if (any && read != ARCHIVE_EOF)
            problem = "cannot be read from the image";
        else if (handle->image->position > handle->image->actual)
            problem = "the image ends before this file does";
        for (Name& name : names)
            if (name.begun)
                sink.end(name.file, problem);
        // Erasing lets the loop stop as soon as no entry is left.
        wanted.erase(found);
    }
    // Entries the image's listing named but its reading did not reach.
    for (auto& [number, names] : wanted)
        for (Name& name : names)
            if (sink.begin(name.file))
                sink.end(name.file, "missing from the image");
    return true;
}

}  // namespace filmarchive
