// Reading the disc's files whole, for their hashes and copies: from a
// directory one file after the other, from an image in one pass through it.
// Nothing is written anywhere.
#include "disc.h"

#include "descriptor.h"
#include "discimage.h"
#include "text.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace filmarchive {

std::vector<DiscFile> Disc::files() const
{
    std::vector<DiscFile> listed;
    for (const auto& [file, source] : files_)
        listed.push_back({file, utf8text(file), source.size});
    return listed;
}

std::optional<std::string> Disc::imagefile() const
{
    if (!image_ || raw_)
        return std::nullopt;
    return root_;
}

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
        const std::string path = (fs::path(root_) / file).string();
        const Descriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (in.fd < 0 || ::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            sink.end(file, in.fd < 0 ? std::strerror(errno) : "not a regular file");
            continue;
        }
        std::vector<std::uint8_t> buffer(chunk);
        std::string problem;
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

    std::optional<ImageHandle> handle = reopenimage(root_, message, raw_);
    if (!handle)
        return false;
    archive* reader = handle->reader.get();
    archive_entry* entry = nullptr;
    for (std::size_t number = 0; !wanted.empty() && nextentry(*handle, entry); ++number) {
        const auto found = wanted.find(number);
        if (found == wanted.end())
            continue;
        Reading& names = found->second;
        bool any = false;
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
        if (any && read != ARCHIVE_EOF)
            problem = "cannot be read from the image";
        else if (handle->image->position > handle->image->actual)
            problem = "the image ends before this file does";
        for (Name& name : names)
            if (name.begun)
                sink.end(name.file, problem);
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
