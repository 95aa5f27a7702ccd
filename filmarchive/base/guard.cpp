// filmarchive-guard: how filmarchive starts a decoder so that the decoder
// cannot outlive it. posix_spawn, which starts the decoders, cannot ask the
// kernel to signal the new process when its parent dies, so filmarchive
// starts this program in the decoder's place: it asks for SIGKILL at its
// parent's death (PR_SET_PDEATHSIG), checks that the parent is still the one
// that started it, and then becomes the decoder through exec, which keeps
// that request. A decoder so started dies with filmarchive however that ends,
// SIGKILL included.
//
// usage: filmarchive-guard PARENT-PID PROGRAM [ARGUMENT...]
// PROGRAM is a path (no PATH search). Status 125 when the guard cannot be set
// up or the parent is gone, 127 when PROGRAM cannot be started; otherwise
// PROGRAM's own.
#include <sys/prctl.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int cannotguard = 125;
constexpr int cannotstart = 127;

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: filmarchive-guard PARENT-PID PROGRAM [ARGUMENT...]\n"
                   "(started by filmarchive: runs PROGRAM so that it dies with its parent)\n",
                   stderr);
        return cannotguard;
    }
    const std::string_view text = argv[1];
    pid_t parent = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parent);
    if (error != std::errc() || end != text.data() + text.size() || parent <= 1) {
        std::fprintf(stderr, "filmarchive-guard: bad parent process id: %s\n", argv[1]);
        return cannotguard;
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        std::fprintf(stderr, "filmarchive-guard: cannot ask for the parent's death signal: %s\n",
                     std::strerror(errno));
        return cannotguard;
    }
    // A parent that died before the request took effect sent nothing.
    if (::getppid() != parent)
        return cannotguard;
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "filmarchive-guard: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return cannotstart;
}
