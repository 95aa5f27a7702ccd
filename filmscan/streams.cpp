// The input and output streams of a run: opening them, and finishing them
// exactly once. The output stream belongs to the run from openoutput until a
// writer that closes it itself hands it back (see finishwritten in the
// drivers), or until finishoutput flushes or closes it.
#include "streams.h"

#include "errors.h"

#include <cstring>

namespace {

// The buffer of the input file: large enough that reading a pack takes a
// system call per 128 KiB rather than per 4 KiB. The output keeps the
// standard buffer: the writers hand it blocks of that size or more, which
// then go to the file without being copied.
char inputbuffer[std::size_t{1} << 17];

}  // namespace

bool openinput(const char* path)
{
    if (std::strcmp(path, "-") == 0) {
        inputisstdin = true;
        inputstream = stdin;
        return true;
    }
    inputstream = std::fopen(path, "rb");
    if (inputstream == nullptr)
        return false;
    std::setvbuf(inputstream, inputbuffer, _IOFBF, sizeof inputbuffer);
    return true;
}

void closeinput()
{
    if (inputstream && !inputisstdin)
        std::fclose(inputstream);
    inputstream = nullptr;
}

void openoutput(const char* path)
{
    if (!path) {
        outputstream = stdout;
        return;
    }
    outputstream = std::fopen(path, "wb");
    if (!outputstream)
        report(ErrorCode::writing);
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
