#include "fuzzsupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size)
{
    descriptor = memfd_create("fuzzinput", 0);
    if (descriptor < 0)
        throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = write(descriptor, data + done, size - done);
        if (put <= 0)
            throw std::runtime_error("memfd write failed");
        done += static_cast<std::size_t>(put);
    }
    name = "/proc/self/fd/" + std::to_string(descriptor);
}

MemoryFile::~MemoryFile()
{
    if (descriptor >= 0)
        close(descriptor);
}

const std::string& scratchdir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumorafuzz.XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        return std::string(name.data());
    }();
    return dir;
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
    for (std::string& word : words)
        argv.push_back(word.data());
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
