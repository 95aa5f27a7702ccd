// Writing a file whole through a flushed temporary and a rename, and
// knowing the temporaries by the process number in their names.
#include "durablefile.h"

#include "descriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Both partialwriter and partialof look for the last occurrence of this separator, so an earlier
// ".partial-" inside a name does not matter.
constexpr std::string_view partialsuffix = ".partial-";

}  // namespace

// The temporary carries this process's number, so two processes writing the same path never share
// one, and stalepartial can later tell whether its writer still runs. A failed open, a short write
// or a failed fsync only leaves ready_ false; nothing is thrown.
PendingFile::PendingFile(std::string path, const std::string& contents)
    : path_(std::move(path)),
      temporary_(path_ + std::string(partialsuffix) + std::to_string(::getpid()))
{
    // O_NOFOLLOW makes the open fail when the temporary's name is a symbolic link. O_TRUNC drops
    // whatever an earlier process with the same number left there.
    const Descriptor file(
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0)
        return;
    std::size_t written = 0;
    // write may take fewer bytes than asked, so this loops. A count of zero ends the loop rather
    // than retrying forever. Empty contents skip the loop, and the file is still flushed and
    // ready.
    while (written < contents.size()) {
        const ssize_t count =
            ::write(file.fd, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    // Only a file written in full and flushed is ready, so commit never renames a short or
    // unflushed file into place.
    ready_ = written == contents.size() && ::fsync(file.fd) == 0;
}

// temporary_ is empty only after a successful rename, so only a temporary that was never committed
// is unlinked.
PendingFile::~PendingFile()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

bool PendingFile::commit()
{
    // When the rename fails, temporary_ stays set, the destructor removes the temporary, and the
    // old file is kept.
    if (!ready_ || std::rename(temporary_.c_str(), path_.c_str()) != 0)
        return false;
    // After the rename the temporary's name no longer exists. Clearing it keeps the destructor
    // from unlinking whatever later takes that name.
    temporary_.clear();
    // A false here means the file is already in place but its directory entry may not be on the
    // disk. A bare name has an empty parent, which flushdirectory takes as the current directory.
    return flushdirectory(fs::path(path_).parent_path().string());
}

bool flushfile(const std::string& path)
{
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file.fd >= 0 && ::fsync(file.fd) == 0;
}

bool flushdirectory(const std::string& path)
{
    const Descriptor directory(
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.fd >= 0 && ::fsync(directory.fd) == 0;
}

bool writeatomically(const std::string& path, const std::string& contents)
{
    // The temporary object commits, and its destructor removes the temporary only if the commit
    // did not rename it.
    return PendingFile(path, contents).commit();
}

pid_t partialwriter(std::string_view name)
{
    const std::size_t at = name.rfind(partialsuffix);
    // at == 0 refuses a name that is only the suffix, such as ".partial-12", which would stand for
    // an empty name.
    if (at == std::string_view::npos || at == 0)
        return 0;
    const std::string_view digits = name.substr(at + partialsuffix.size());
    // Rejecting a leading zero keeps 0 as the "not a temporary" answer and leaves one spelling per
    // number. Nine digits at most stay below 2^31, so stol cannot overflow: "x.partial-0123" gives
    // 0.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

std::string_view partialof(std::string_view name)
{
    return partialwriter(name) != 0 ? name.substr(0, name.rfind(partialsuffix))
                                    : std::string_view();
}

bool writergone(pid_t writer)
{
    // Signal 0 only tests whether the process exists. Only ESRCH counts as gone, so EPERM (a
    // process that exists but belongs to another user) counts as running.
    return writer > 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
}

bool stalepartial(std::string_view name) { return writergone(partialwriter(name)); }

std::string readwholefile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

BoundedRead readboundedfile(const std::string& path, std::size_t limit, std::string& text,
                            std::string& problem, bool followlink)
{
    text.clear();
    // O_NONBLOCK returns at once for a FIFO with no writer, and fstat then refuses it as not a
    // regular file.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                                   (followlink ? 0 : O_NOFOLLOW)));
    if (file.fd < 0) {
        const int reason = errno;
        // Missing leaves problem untouched, so a caller can treat an absent file apart from a
        // refused one.
        if (reason == ENOENT)
            return BoundedRead::Missing;
        // ELOOP is what O_NOFOLLOW reports for a link at the last component.
        problem = reason == ELOOP ? "a link" : std::strerror(reason);
        return BoundedRead::Refused;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "not a regular file";
        return BoundedRead::Refused;
    }
    // The size is taken as the file is read, not from fstat: the file may
    // grow meanwhile.
    const std::string toolarge = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        problem = toolarge;
        return BoundedRead::Refused;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            problem = std::strerror(errno);
            text.clear();
            return BoundedRead::Refused;
        }
        if (count == 0)
            return BoundedRead::Read;
        // The running total is checked before each append. With a 1 MiB limit, the chunk that
        // would pass 1,048,576 bytes refuses the file, and text is cleared so no partial contents
        // reach the caller.
        if (text.size() + static_cast<std::size_t>(count) > limit) {
            problem = toolarge;
            text.clear();
            return BoundedRead::Refused;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace filmarchive
