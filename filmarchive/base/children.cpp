// Starting the decoders with posix_spawn, watching them while they run and
// stopping them. The thread that started a decoder waits for it: on a pidfd
// of the process and on its message pipe, waking at least every
// `longestwait` to look at the clock and at the interruption.
#include "children.h"

#include "descriptor.h"
#include "text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

extern char** environ;

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto longestwait = std::chrono::milliseconds(50);
// Bytes read from a message pipe at a time, and at most before the clock is
// looked at again (a decoder may write faster than it is read).
constexpr std::size_t readsize = 64 * 1024;
constexpr std::size_t readturn = 16 * readsize;
// The signals a decoder starts with their default action, whatever the
// archiver inherited (an ignored SIGTERM would make every stop a kill).
constexpr int defaultsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// posix_spawn's two settings records, released at the end of their scope.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// A decoder's settings: /dev/null for its standard input and output,
// `messages` for its standard error and nothing else open (a descriptor that
// a library opened without O_CLOEXEC in another thread included); a process
// group of its own; no blocked signals (the archiver's threads block the
// interrupting ones) and the default action for those it is stopped by.
void describechild(SpawnSettings& settings, int messages)
{
    posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, messages, 2);
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
    posix_spawnattr_setpgroup(&settings.attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : defaultsignals)
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF);
}

// The first executable file of that name in the directories of PATH; empty
// when there is none.
std::string findonpath(const std::string& name)
{
    const char* variable = std::getenv("PATH");
    std::string_view rest = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        const std::string candidate =
            (directory.empty() ? std::string(".") : std::string(directory)) + "/" + name;
        std::error_code error;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, error))
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        rest.remove_prefix(colon + 1);
    }
}

// Reads what the pipe holds now, at most readturn bytes; false once it has
// ended.
bool readsome(int pipe, MessageCapture& capture)
{
    char buffer[readsize];
    for (std::size_t total = 0; total < readturn;) {
        const ssize_t count = ::read(pipe, buffer, sizeof buffer);
        if (count > 0) {
            capture.add(std::string_view(buffer, static_cast<std::size_t>(count)));
            total += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return count < 0 && errno == EAGAIN;  // open but empty for now
        }
    }
    return true;
}

// Whether the process has ended. It is left a zombie (WNOWAIT), so that its
// number, which names its group, is not given to another process before the
// group has been killed.
bool hasended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

void MessageCapture::add(std::string_view bytes)
{
    for (;;) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        const std::size_t room = linebytes - std::min(line_.bytes.size(), linebytes);
        line_.bytes.append(piece.substr(0, room));
        line_.cut += piece.size() - std::min(piece.size(), room);
        if (end == std::string_view::npos)
            return;
        endline();
        bytes.remove_prefix(end + 1);
    }
}

void MessageCapture::endline()
{
    std::string& bytes = line_.bytes;
    if (line_.cut > 0) {
        // The bound may split a UTF-8 sequence: the cut moves before the
        // last sequence's lead byte (one character early when it was whole).
        const auto byte = [&](std::size_t back) {
            return static_cast<unsigned char>(bytes[bytes.size() - 1 - back]);
        };
        std::size_t back = 0;
        while (back < 3 && back < bytes.size() && (byte(back) & 0xC0) == 0x80)
            ++back;
        if (back < bytes.size() && (byte(back) & 0xC0) == 0xC0) {
            line_.cut += back + 1;
            bytes.resize(bytes.size() - back - 1);
        }
    }
    if (!bytes.empty() || line_.cut > 0) {
        if (first_.size() < keptlines) {
            first_.push_back(line_);
        } else if (last_.size() < keptlines) {
            last_.push_back(line_);
        } else {
            Line& oldest = last_[oldest_];
            oldest.bytes.assign(bytes);  // in the memory it has
            oldest.cut = line_.cut;
            oldest_ = (oldest_ + 1) % keptlines;
            ++dropped_;
        }
    }
    bytes.clear();
    line_.cut = 0;
}

std::vector<std::string> MessageCapture::finish()
{
    endline();
    std::vector<std::string> lines;
    const auto keep = [&](const Line& line) {
        lines.push_back(utf8text(line.bytes) +
                        (line.cut > 0 ? " [" + std::to_string(line.cut) + " more bytes]" : ""));
    };
    for (const Line& line : first_)
        keep(line);
    for (std::size_t i = 0; i < last_.size(); ++i)
        keep(last_[(oldest_ + i) % last_.size()]);
    return lines;
}

Children::Children(std::string guard) : guard_(std::move(guard))
{
    // Ended children must stay to be waited for, also when this program was
    // started with SIGCHLD ignored.
    std::signal(SIGCHLD, SIG_DFL);
}

ChildResult Children::run(const std::vector<std::string>& argv, double seconds)
{
    ChildResult result;
    std::vector<std::string> command = argv;
    if (!guard_.empty()) {
        // The guard is given a path: a program it could not start would
        // show only as an exit status.
        const std::string program =
            argv[0].find('/') == std::string::npos ? findonpath(argv[0]) : argv[0];
        if (program.empty()) {
            result.failure = "cannot start " + argv[0] + ": " + std::strerror(ENOENT);
            return result;
        }
        command = {guard_, std::to_string(::getpid()), program};
        command.insert(command.end(), argv.begin() + 1, argv.end());
    }
    std::vector<char*> args;
    for (const std::string& argument : command)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.failure = "cannot start " + argv[0] + ": " + std::strerror(errno);
        return result;
    }
    const Descriptor messages(ends[0]);
    pid_t pid = 0;
    int spawned = 0;
    {
        const Descriptor writeend(ends[1]);  // the child's only: closed here once it has it
        SpawnSettings settings;
        describechild(settings, writeend.fd);
        // Registered before an interruption can look for it; none starts
        // once one has come.
        const std::lock_guard lock(lock_);
        if (stopping_) {
            result.stopped = true;
            return result;
        }
        spawned = guard_.empty() ? posix_spawnp(&pid, args[0], &settings.actions,
                                                &settings.attributes, args.data(), environ)
                                 : posix_spawn(&pid, args[0], &settings.actions,
                                               &settings.attributes, args.data(), environ);
        if (spawned == 0)
            running_.insert(pid);
    }
    if (spawned != 0) {
        result.failure = "cannot start " + command[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    ::fcntl(messages.fd, F_SETFL, O_NONBLOCK);
    // Without pidfds (Linux before 5.3) the end is seen at the next turn.
    const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    MessageCapture capture;
    bool pipeopen = true;
    const Clock::time_point deadline =
        seconds > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(seconds))
                    : Clock::time_point::max();
    std::optional<Clock::time_point> killat;
    bool killed = false;
    for (;;) {
        if (pipeopen)
            pipeopen = readsome(messages.fd, capture);
        if (hasended(pid))
            break;
        const Clock::time_point now = Clock::now();
        if (!killat && (now >= deadline || stopping_)) {
            (stopping_ ? result.stopped : result.timedout) = true;
            ::kill(-pid, SIGTERM);
            // The guard kills what the decoder started a grace after the
            // SIGTERM; the group is killed here only if that has not ended it.
            killat = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                               guard_.empty() ? grace : grace + guardmargin));
        }
        if (killat && !killed && now >= *killat) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        Clock::time_point wake = now + longestwait;
        if (!killat)
            wake = std::min(wake, deadline);
        else if (!killed)
            wake = std::min(wake, *killat);
        pollfd waits[2];
        nfds_t count = 0;
        if (pipeopen)
            waits[count++] = {messages.fd, POLLIN, 0};
        if (process.fd >= 0)
            waits[count++] = {process.fd, POLLIN, 0};
        const auto milliseconds =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration(0)));
        ::poll(waits, count, static_cast<int>(milliseconds.count()));
    }
    // stopall may have ended it before this thread saw the stop.
    result.stopped = result.stopped || (stopping_ && !result.timedout);
    // Whatever the decoder started goes with it; then its last words.
    ::kill(-pid, SIGKILL);
    if (pipeopen)
        readsome(messages.fd, capture);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(lock_);
        running_.erase(pid);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.messages = capture.finish();
    result.droppedmessages = capture.dropped();
    return result;
}

void Children::stopall()
{
    const std::lock_guard lock(lock_);
    stopping_ = true;
    for (const pid_t leader : running_)
        ::kill(-leader, SIGTERM);
}

std::string findbeside(const std::string& name)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path beside = self.parent_path() / name;
    return ::access(beside.c_str(), X_OK) == 0 ? beside.string() : std::string();
}

std::string findguard()
{
    const std::string beside = findbeside("filmarchive-guard");
    if (!beside.empty())
        return beside;
    // Installed: the helpers' directory, by its path from the programs'.
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path installed =
        (self.parent_path() / FILMARCHIVE_LIBEXEC_FROM_BIN / "filmarchive-guard").lexically_normal();
    return ::access(installed.c_str(), X_OK) == 0 ? installed.string() : std::string();
}

std::string besidethisprogram(const std::string& name)
{
    const std::string beside = findbeside(name);
    return beside.empty() ? name : beside;
}

}  // namespace filmarchive
