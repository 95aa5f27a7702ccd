// The input and output streams of a run: opening them, and finishing them
// exactly once. The output stream belongs to the run from openoutput until a
// writer that closes it itself hands it back (see writeoutput in the
// drivers), or until finishoutput flushes or closes it.
#include "streams.h"

#include <cstring>

Input runinput;
std::FILE* outputstream = nullptr;

namespace {

// The buffer of the input file: large enough that reading a pack takes a
// system call per 128 KiB rather than per 4 KiB. The output keeps the
// standard buffer: the writers hand it blocks of that size or more, which
// then go to the file without being copied.
char inputbuffer[std::size_t{1} << 17];

}  // namespace

bool openinput(Input& input, const char* path)
{
    input.position = 0;
    if (std::strcmp(path, "-") == 0) {
        input.isstdin = true;
        input.stream = stdin;
        return true;
    }
    input.isstdin = false;
    input.stream = std::fopen(path, "rb");
    if (input.stream == nullptr)
        return false;
    std::setvbuf(input.stream, inputbuffer, _IOFBF, sizeof inputbuffer);
    return true;
}

void closeinput(Input& input)
{
    if (input.stream && !input.isstdin)
        std::fclose(input.stream);
    input.stream = nullptr;
}

bool openoutput(const char* path)
{
    if (!path) {
        outputstream = stdout;
        return true;
    }
    outputstream = std::fopen(path, "wb");
    return outputstream != nullptr;
}

bool finishoutput()
{
    if (!outputstream)
        return true;
    std::FILE* stream = outputstream;
    outputstream = nullptr;
    if (stream == stdout)
        return std::fflush(stream) == 0 && !std::ferror(stream);
    const bool written = !std::ferror(stream);
    return std::fclose(stream) == 0 && written;
}
