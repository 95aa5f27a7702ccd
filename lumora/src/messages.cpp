// Start-up, messages and the ways a run ends: the program name recorded at
// start-up prefixes every message; errors and usage texts end the run through
// pm_exit, which a test or a fuzzer may redirect with an exit hook.
#include "internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumora {
// Set by pm_close once it has closed standard output, which must then not be
// touched again at exit.
bool standardoutputclosed = false;
}  // namespace lumora

namespace {

constexpr std::size_t maxprognamelength = 255;
char progname[maxprognamelength + 1] = "lumora";
pm_exithook exithook = nullptr;

// A write error on standard output that nobody saw (the program never closed
// it, and the buffer was only flushed at exit) must still fail the run.
void checkstandardoutputatexit(int status, void*)
{
    if (lumora::standardoutputclosed)
        return;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (failed && status == 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: error writing standard output: %s\n", progname,
                     error ? std::strerror(error) : "write failed");
        std::fflush(stderr);
        _exit(1);
    }
}

void vmessage(const char* format, std::va_list args)
{
    std::fprintf(stderr, "%s: ", progname);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void pm_init(int* argcP, char* argv[])
{
    static bool registered = false;
    if (argcP && *argcP > 0 && argv && argv[0]) {
        const char* name = argv[0];
        if (const char* slash = std::strrchr(name, '/'); slash && slash[1] != '\0')
            name = slash + 1;
        std::snprintf(progname, sizeof progname, "%s", name);
    }
    if (!registered) {
        // Image data moves in large blocks.
        lumora::bufferstandardstream(stdin);
        lumora::bufferstandardstream(stdout);
        on_exit(checkstandardoutputatexit, nullptr);
        registered = true;
    }
}

void pbm_init(int* argcP, char* argv[]) { pm_init(argcP, argv); }
void pgm_init(int* argcP, char* argv[]) { pm_init(argcP, argv); }
void ppm_init(int* argcP, char* argv[]) { pm_init(argcP, argv); }
void pnm_init(int* argcP, char* argv[]) { pm_init(argcP, argv); }

const char* pm_progname() { return progname; }

void pm_message(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}

void pm_error(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    pm_exit(1);
}

void pm_usage(const char* synopsis)
{
    std::fprintf(stderr, "usage: %s %s\n", progname, synopsis);
    std::fflush(stderr);
    pm_exit(1);
}

void pm_setexithook(pm_exithook hook) { exithook = hook; }

void pm_exit(int status)
{
    // Whatever was written so far reaches the output even when the hook
    // does not end the process.
    if (!lumora::standardoutputclosed && std::fflush(stdout) != 0 && status == 0) {
        std::fprintf(stderr, "%s: error writing standard output: %s\n", progname,
                     std::strerror(errno));
        status = 1;
    }
    if (exithook)
        exithook(status);
    std::exit(status);
}

int pm_keymatch(const char* argument, const char* keyword, int minlength)
{
    const std::size_t length = std::strlen(argument);
    if (length < static_cast<std::size_t>(minlength > 0 ? minlength : 0))
        return 0;
    return std::strncmp(argument, keyword, length) == 0 && length <= std::strlen(keyword);
}
