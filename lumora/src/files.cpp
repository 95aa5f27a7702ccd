// Opening and closing files, checked block writes and the 16-bit reads and
// writes. Standard input and output are named "-".
#include "internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <unistd.h>

namespace lumora {
extern bool standardoutputclosed;
}  // namespace lumora

namespace {

// Streams the library opens get a buffer of the size `cat` uses, so that
// image data moves in few system calls. The buffers are freed by pm_close;
// a stream closed some other way leaves its buffer here until the next
// stream opened at the same address takes its place.
constexpr std::size_t streambuffersize = std::size_t{1} << 17;
struct StreamBuffer {
    std::FILE* stream;
    char* buffer;
};
constexpr int maxstreambuffers = 20;
StreamBuffer streambuffers[maxstreambuffers];

// The entry of a stream's buffer, or null.
StreamBuffer* findbuffer(std::FILE* stream)
{
    for (StreamBuffer& entry : streambuffers)
        if (entry.stream == stream)
            return &entry;
    return nullptr;
}

void releasebuffer(StreamBuffer* entry)
{
    if (!entry)
        return;
    std::free(entry->buffer);
    *entry = StreamBuffer{};
}

std::FILE* bufferedopen(const char* name, const char* mode)
{
    std::FILE* stream = std::fopen(name, mode);
    if (!stream)
        return nullptr;
    releasebuffer(findbuffer(stream));
    for (StreamBuffer& entry : streambuffers)
        if (!entry.stream) {
            char* buffer = static_cast<char*>(std::malloc(streambuffersize));
            if (buffer && setvbuf(stream, buffer, _IOFBF, streambuffersize) == 0)
                entry = {stream, buffer};
            else
                std::free(buffer);
            break;
        }
    return stream;
}

}  // namespace

namespace lumora {

void bufferstandardstream(std::FILE* stream)
{
    // Only a stream that has not been used yet may change its buffer; a
    // terminal keeps its line buffering.
    static char inputbuffer[streambuffersize], outputbuffer[streambuffersize];
    if (__fbufsize(stream) != 0 || isatty(fileno(stream)))
        return;
    if (stream == stdin)
        setvbuf(stream, inputbuffer, _IOFBF, sizeof inputbuffer);
    else if (stream == stdout)
        setvbuf(stream, outputbuffer, _IOFBF, sizeof outputbuffer);
}

}  // namespace lumora

namespace {

// The file `name` opened in `mode`, or the standard stream for "-"; a file
// that cannot be opened ends the run with a message naming `purpose`.
std::FILE* openstream(const char* name, const char* mode, std::FILE* standard, const char* purpose)
{
    if (std::strcmp(name, "-") == 0) {
        lumora::bufferstandardstream(standard);
        return standard;
    }
    std::FILE* stream = bufferedopen(name, mode);
    if (!stream)
        pm_error("cannot open file '%s' for %s: %s", name, purpose, std::strerror(errno));
    return stream;
}

}  // namespace

std::FILE* pm_openr(const char* name) { return openstream(name, "rb", stdin, "reading"); }

std::FILE* pm_openw(const char* name) { return openstream(name, "wb", stdout, "writing"); }

void pm_close(std::FILE* stream)
{
    if (!stream)
        return;
    lumora::forgetimage(stream);
    StreamBuffer* buffer = findbuffer(stream);
    errno = 0;
    const bool flushfailed = std::fflush(stream) != 0 || std::ferror(stream);
    const int flusherror = errno;
    const bool closefailed = std::fclose(stream) != 0;
    const int closeerror = errno;
    releasebuffer(buffer);
    if (stream == stdout)
        lumora::standardoutputclosed = true;
    if (flushfailed || closefailed) {
        const int error = flushfailed ? flusherror : closeerror;
        pm_error("error writing or closing %s: %s", stream == stdout ? "standard output" : "a file",
                 error ? std::strerror(error) : "I/O error");
    }
}

int pm_readbigshort(std::FILE* stream, short* value)
{
    const int high = std::getc(stream);
    if (high == EOF)
        return -1;
    const int low = std::getc(stream);
    if (low == EOF)
        return -1;
    *value = static_cast<short>(static_cast<std::uint16_t>((high << 8) | low));
    return 0;
}

int pm_writebigshort(std::FILE* stream, short value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits & 0xff)};
    return std::fwrite(bytes, 1, 2, stream) == 2 ? 0 : -1;
}

int pm_writelittleshort(std::FILE* stream, short value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(bits & 0xff),
                                    static_cast<unsigned char>(bits >> 8)};
    return std::fwrite(bytes, 1, 2, stream) == 2 ? 0 : -1;
}

namespace lumora {

void writeblock(std::FILE* stream, const void* data, std::size_t size)
{
    if (size == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, stream) != size || std::ferror(stream))
        pm_error("error writing the image: %s", errno ? std::strerror(errno) : "I/O error");
}

void writetext(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    errno = 0;
    const int written = std::vfprintf(stream, format, args);
    va_end(args);
    if (written < 0 || std::ferror(stream))
        pm_error("error writing the image: %s", errno ? std::strerror(errno) : "I/O error");
}

}  // namespace lumora
