// Appending to the journal of placements, flushing it in groups, and
// reading what a killed run left in it.
#include "journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace filmarchive {

Journal::~Journal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Journal::open(const std::string& path, std::string& message)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0)
        message = "cannot open " + path + ": " + std::strerror(errno);
    return fd_ >= 0;
}

std::uint64_t Journal::append(const std::string& digest, const std::string& payloadpath)
{
    // One write for the line: a kill leaves it whole or cut short, never
    // mixed with another.
    const std::string line = digest + "  " + encodemanifestpath(payloadpath) + "\n";
    std::size_t written = 0;
    while (fd_ >= 0 && written < line.size()) {
        const ssize_t count = ::write(fd_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return 0;
        written += static_cast<std::size_t>(count);
    }
    return fd_ >= 0 ? appended_.fetch_add(1) + 1 : 0;
}

bool Journal::flushthrough(std::uint64_t line)
{
    const std::lock_guard lock(flushing_);
    if (flushed_ >= line)
        return true;
    // Every line appended so far is in the file: this flush covers them all.
    // A line appended after this count is taken is at worst left to the
    // next flush.
    const std::uint64_t covered = appended_.load();
    if (::fdatasync(fd_) != 0)
        return false;
    flushed_ = std::max(flushed_, covered);
    return true;
}

bool Journal::clear()
{
    const std::lock_guard lock(flushing_);
    return fd_ >= 0 && ::ftruncate(fd_, 0) == 0;
}

void Journal::remove()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

std::vector<std::pair<std::string, std::string>> readjournal(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> placements;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())
            break;  // no end of line: cut short by the kill
        const std::size_t gap = line.find("  ");
        if (gap == 0 || gap == std::string::npos || gap + 2 >= line.size())
            continue;
        placements.emplace_back(decodemanifestpath(std::string_view(line).substr(gap + 2)),
                                line.substr(0, gap));
    }
    return placements;
}

}  // namespace filmarchive
