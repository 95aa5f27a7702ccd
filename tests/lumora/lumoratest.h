// Helpers for the library's tests: ending a run throws instead of exiting,
// so that an error can be caught in process with its status and message, and
// images are built in memory streams.
#pragma once

#include "lumora/lumora.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct RunEnded {
    int status;
};

[[noreturn]] inline void throwonexit(int status) { throw RunEnded{status}; }

// Installs the throwing exit hook and names the program "lumoratest".
class LibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        static char name[] = "/some/dir/lumoratest";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        pm_init(&argc, argv);
        pm_setexithook(throwonexit);
    }
    void TearDown() override { pm_setexithook(nullptr); }
};

struct Ending {
    bool ended = false;
    int status = 0;
    std::string message;  // standard error while the action ran
};

// Runs `action` and reports whether it ended the run, with what status and
// what it printed on standard error.
template <typename Action> Ending runending(Action action)
{
    Ending result;
    testing::internal::CaptureStderr();
    try {
        action();
    } catch (const RunEnded& ended) {
        result.ended = true;
        result.status = ended.status;
    }
    result.message = testing::internal::GetCapturedStderr();
    return result;
}

// A read stream over the given bytes; closed by the caller with fclose.
inline std::FILE* readstream(const std::string& bytes)
{
    std::FILE* stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

// Everything written to a stream so far.
inline std::string contents(std::FILE* stream)
{
    std::fflush(stream);
    const long end = std::ftell(stream);
    std::string bytes(static_cast<std::size_t>(end), '\0');
    std::rewind(stream);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    bytes.resize(got);
    return bytes;
}
