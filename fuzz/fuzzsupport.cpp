/*
 * Gives the fuzz targets files that live in memory, a capture of standard error, one scratch
 * directory per process and C argument vectors. A MemoryFile wraps an anonymous memory file, and
 * its /proc/self/fd path lets code that opens files by name reach the same bytes that put writes
 * and contents reads back. StderrCapture points descriptor 2 at one such file while it lives and
 * puts the old descriptor back when destroyed. The scratch directory is made on the first call to
 * scratchdir and removed when the process exits normally.
 */
#include "fuzzsupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

MemoryFile::MemoryFile()
{
    // With flags 0 the descriptor is not closed on exec; the name only labels the file.
    descriptor = memfd_create("fuzzinput", 0);
    if (descriptor < 0)
        throw std::runtime_error("memfd_create failed");
    // The path reaches the file only while this descriptor stays open.
    name = "/proc/self/fd/" + std::to_string(descriptor);
}

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) : MemoryFile()
{
    put(0, data, size);
}

void MemoryFile::clear()
{
    if (ftruncate(descriptor, 0) != 0)
        throw std::runtime_error("memfd truncate failed");
}

void MemoryFile::put(std::size_t offset, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    // pwrite may write fewer bytes than asked, so the loop resumes at offset + done; a result of
    // zero is treated as a failure so that the loop cannot spin forever.
    while (done < size) {
        const ssize_t written =
            pwrite(descriptor, data + done, size - done, static_cast<off_t>(offset + done));
        if (written <= 0)
            throw std::runtime_error("memfd write failed");
        done += static_cast<std::size_t>(written);
    }
}

std::vector<std::uint8_t> MemoryFile::contents() const
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        throw std::runtime_error("memfd stat failed");
    // The size comes from fstat, so writes made through the path count, and gaps never written
    // read as zeros.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        // If the file shrinks during the read, pread returns 0 before the end, and that throws.
        if (got <= 0)
            throw std::runtime_error("memfd read failed");
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

MemoryFile::~MemoryFile()
{
    if (descriptor >= 0)
        close(descriptor);
}

StderrCapture::StderrCapture()
{
    // Flushing first sends text already buffered to the old target, not into the capture.
    std::fflush(stderr);
    saved = dup(2);
    // Opening the path gives a second, write-only descriptor on the memory file, starting at
    // offset 0.
    const int target = open(file.path().c_str(), O_WRONLY);
    if (saved < 0 || target < 0 || dup2(target, 2) < 0)
        throw std::runtime_error("cannot capture standard error");
    close(target);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    // The flush above makes the capture complete before descriptor 2 goes back to its saved
    // target.
    dup2(saved, 2);
    close(saved);
}

std::string StderrCapture::text() const
{
    // Text still held in stderr's buffer would otherwise be missing from the result.
    std::fflush(stderr);
    const std::vector<std::uint8_t> bytes = file.contents();
    return {bytes.begin(), bytes.end()};
}

namespace {

// Removes the scratch directory when the process ends normally.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        // Memory-backed when the system offers it: the targets that need real
        // files write some on every run.
        std::filesystem::path parent = std::filesystem::temp_directory_path();
        std::error_code error;
        // A TMPDIR set by the user wins; /dev/shm is used only if it is a directory this process
        // may write.
        if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error) &&
            access("/dev/shm", W_OK) == 0)
            parent = "/dev/shm";
        std::string pattern = (parent / "lumorafuzz.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkdtemp replaces the XXXXXX in place, so it needs this writable, zero-terminated copy.
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        path = name.data();
    }
    ~ScratchDir()
    {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::filesystem::remove_all(path, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace

const std::string& scratchdir()
{
    // A function-local static: built on the first call, destroyed at normal exit.
    static const ScratchDir dir;
    return dir.path;
}

void writebytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot create " + path);
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        throw std::runtime_error("cannot write " + path);
    std::fclose(file);
}

std::vector<char*> argumentvector(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    // The pointers point into the strings' own buffers, so words must not be resized or have its
    // strings reassigned while argv is in use.
    for (std::string& word : words)
        argv.push_back(word.data());
    // C programs expect argv[argc] to be a null pointer.
    argv.push_back(nullptr);
    return argv;
}

void silencestdout()
{
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
}
