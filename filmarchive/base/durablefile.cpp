// Writing a file whole through a flushed temporary and a rename, and
// knowing the temporaries by the process number in their names.
#include "durablefile.h"

#include "descriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

constexpr std::string_view partialsuffix = ".partial-";

}  // namespace

PendingFile::PendingFile(std::string path, const std::string& contents)
    : path_(std::move(path)),
      temporary_(path_ + std::string(partialsuffix) + std::to_string(::getpid()))
{
    const Descriptor file(
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0)
        return;
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t count =
            ::write(file.fd, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    ready_ = written == contents.size() && ::fsync(file.fd) == 0;
}

PendingFile::~PendingFile()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

bool PendingFile::commit()
{
    if (!ready_ || std::rename(temporary_.c_str(), path_.c_str()) != 0)
        return false;
    temporary_.clear();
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
    return PendingFile(path, contents).commit();
}

pid_t partialwriter(std::string_view name)
{
    const std::size_t at = name.rfind(partialsuffix);
    if (at == std::string_view::npos || at == 0)
        return 0;
    const std::string_view digits = name.substr(at + partialsuffix.size());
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

bool stalepartial(std::string_view name)
{
    const pid_t writer = partialwriter(name);
    return writer != 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
}

std::string readwholefile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace filmarchive
