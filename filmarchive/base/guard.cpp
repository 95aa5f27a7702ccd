// filmarchive-guard: how filmarchive starts a decoder so that neither the
// decoder nor anything it starts can outlive it. posix_spawn, which starts
// the decoders, cannot ask the kernel to signal the new process when its
// parent dies, and a process the decoder starts may leave its process group
// (setsid), out of reach of a signal to the group. So filmarchive starts
// this program in the decoder's place. It asks for SIGTERM at its parent's
// death (PR_SET_PDEATHSIG), checks that the parent is still the one that
// started it, becomes the reaper of every orphan below it
// (PR_SET_CHILD_SUBREAPER) and starts the decoder as its child, which is
// killed when the guard dies. It then waits:
//  - the decoder ends: every process still below the guard is killed, and
//    the guard ends with the decoder's status;
//  - SIGTERM, SIGINT or SIGHUP (filmarchive stopping the decoder's group):
//    every process below is sent SIGTERM and, a grace later, SIGKILL;
//  - its parent dies: every process below is killed at once.
// The processes below are found through /proc by their parents, so that a
// process in a session of its own is found too: an orphan is the guard's
// child, and a process whose parent lives is found under that parent.
//
// usage: filmarchive-guard PARENT-PID PROGRAM [ARGUMENT...]
// PROGRAM is a path (no PATH search). Status 125 when the guard cannot be set
// up or the parent is gone, 127 when PROGRAM cannot be started; otherwise
// PROGRAM's own, 128 + the signal's number when a signal ended it.
#include "children.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int cannotguard = 125;
constexpr int cannotstart = 127;
// The signals that stop the decoder, and the one that tells of its end.
constexpr int stopsignals[] = {SIGTERM, SIGINT, SIGHUP};

using Clock = std::chrono::steady_clock;

// Every process below this one, each with whether it is still running (a
// zombie is not).
struct Descendant {
    pid_t pid;
    bool running;
};

std::vector<Descendant> descendants()
{
    // Each process's parent and state from /proc/PID/stat: "PID (NAME) S PPID
    // ...", where NAME may hold spaces and parentheses.
    std::map<pid_t, std::vector<Descendant>> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return {};
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name = entry->d_name;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        const std::string path = "/proc/" + std::string(name) + "/stat";
        std::FILE* file = std::fopen(path.c_str(), "re");
        if (file == nullptr)
            continue;  // ended since the directory was read
        char buffer[1024];
        const std::size_t count = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        const std::string_view stat(buffer, count);
        const std::size_t close = stat.rfind(')');
        if (close == std::string_view::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const std::string_view rest = stat.substr(close + 4);
        pid_t parent = 0;
        if (std::from_chars(rest.data(), rest.data() + rest.size(), parent).ec != std::errc())
            continue;
        children[parent].push_back({pid, state != 'Z' && state != 'X'});
    }
    ::closedir(proc);
    std::vector<Descendant> found;
    std::vector<pid_t> parents = {::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const Descendant& child : children[parent]) {
            found.push_back(child);
            parents.push_back(child.pid);
        }
    }
    return found;
}

// Sends the signal to every process below; how many of them were running.
int signalall(int signal)
{
    int running = 0;
    for (const Descendant& descendant : descendants()) {
        ::kill(descendant.pid, signal);
        running += descendant.running;
    }
    return running;
}

// Reaps the children that have ended; the decoder's status when it is one
// of them.
void reapended(pid_t decoder, std::optional<int>& status)
{
    int ended = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &ended, WNOHANG)) > 0)
        if (pid == decoder)
            status = ended;
}

// Whether this process has a child, ended or not: every process below it
// descends from one of its children.
bool haschildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Kills every process below and waits until none is left.
void killall()
{
    // Most decoders leave nothing: no child, nothing to look for.
    while (haschildren()) {
        const int running = signalall(SIGKILL);
        std::optional<int> ignored;
        reapended(0, ignored);
        if (running == 0)
            break;
        // A killed process's orphans come to this one; wait for the next end.
        ::waitpid(-1, nullptr, 0);
    }
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// The decoder's side of the fork: tied to the guard, the signal mask it was
// started with, then the program.
[[noreturn]] void becomedecoder(pid_t guard, const sigset_t& startmask, char* argv[])
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard)
        ::_exit(cannotguard);
    ::sigprocmask(SIG_SETMASK, &startmask, nullptr);
    ::execv(argv[0], argv);
    std::fprintf(stderr, "filmarchive-guard: cannot start %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(cannotstart);
}

int statusof(int waited)
{
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}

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
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "filmarchive-guard: cannot ask to outlast the decoder's processes: %s\n",
                     std::strerror(errno));
        return cannotguard;
    }
    // A parent that died before the request took effect sent nothing.
    if (const pid_t actual = ::getppid(); actual != parent) {
        std::fprintf(stderr,
                     "filmarchive-guard: started by process %d, not by process %d as its first "
                     "argument says (that one has ended, or this was not started by "
                     "filmarchive): %s not started\n",
                     static_cast<int>(actual), static_cast<int>(parent), argv[2]);
        return cannotguard;
    }

    // The stop signals and the children's ends are taken one at a time from
    // the blocked set; the decoder gets the mask this was started with.
    sigset_t waited, startmask;
    sigemptyset(&waited);
    for (const int signal : stopsignals)
        sigaddset(&waited, signal);
    sigaddset(&waited, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &waited, &startmask);
    const pid_t guard = ::getpid();
    const pid_t decoder = ::fork();
    if (decoder < 0) {
        std::fprintf(stderr, "filmarchive-guard: cannot start %s: %s\n", argv[2],
                     std::strerror(errno));
        return cannotstart;
    }
    if (decoder == 0)
        becomedecoder(guard, startmask, argv + 2);

    std::optional<int> status;
    std::optional<Clock::time_point> killat;
    bool killed = false;
    for (;;) {
        reapended(decoder, status);
        if (status)
            break;
        timespec wait = {1, 0};
        if (killat && !killed) {
            const auto left = std::max(*killat - Clock::now(), Clock::duration(0));
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
            wait = {static_cast<time_t>(nanoseconds.count() / 1'000'000'000),
                    static_cast<long>(nanoseconds.count() % 1'000'000'000)};
        }
        const int signal = ::sigtimedwait(&waited, nullptr, &wait);
        if (::getppid() != parent) {
            // Nobody waits for the decoder any more.
            killall();
            return cannotguard;
        }
        if (signal > 0 && signal != SIGCHLD && !killat) {
            signalall(SIGTERM);
            killat = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(filmarchive::Children::grace));
        } else if (killat && !killed && Clock::now() >= *killat) {
            signalall(SIGKILL);
            killed = true;
        }
    }
    // The decoder has ended: whatever it started goes with it.
    killall();
    return statusof(*status);
}
