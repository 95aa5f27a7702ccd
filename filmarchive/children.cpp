// Starting the decoders with posix_spawn and keeping track of them.
#include "children.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Splits at each newline and drops the empty lines, so a trailing newline or a blank line between
// messages adds no entry; a carriage return stays part of its line.
std::vector<std::string> nonemptylines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            result.push_back(line);
    return result;
}

}  // namespace

ChildResult Children::run(const std::vector<std::string>& argv, const std::string& errorfile)
{
    ChildResult result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input reads /dev/null and standard output writes to it. Standard
    // error is opened on `errorfile` and emptied first, so each run's file holds only that run's
    // messages; the 0600 mode applies only when the file is created.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The archiver blocks the interrupting signals in its threads; the
    // child must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // The pointers point into the strings of `argv`, which outlive the spawn. The list must end
    // with a null pointer for posix_spawnp.
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int spawned = 0;
    {
        // Registered before an interruption can look for it.
        const std::lock_guard lock(lock_);
        // posix_spawnp gives an error number as its result rather than setting errno. Spawning and
        // inserting under the same lock means signalall never runs between the two and misses this
        // child.
        spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
        if (spawned == 0)
            running_.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        // strerror is given the returned error number, e.g. ENOENT when argv[0] is not found on
        // PATH.
        result.failure = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure ends the loop.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(lock_);
        // Taken out only after the child is reaped, so signalall can reach it for as long as it
        // runs.
        running_.erase(pid);
    }
    // A normal exit gives its code, e.g. 3; a child ended by signal 9 gives 128 + 9 = 137, as a
    // shell reports it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The whole error file is read back in binary and split into its non-empty lines.
    std::ifstream in(errorfile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.messages = nonemptylines(text.str());
    return result;
}

void Children::signalall(int signal)
{
    const std::lock_guard lock(lock_);
    // Holds the same lock as run, so the set does not change while it is walked; failures of kill
    // are ignored.
    for (const pid_t child : running_)
        ::kill(child, signal);
}

// /proc/self/exe is Linux's link to the running executable. A sibling that is executable is
// returned as a full path, which holds a "/", so posix_spawnp runs it without searching PATH.
// Otherwise the bare name is searched on PATH.
std::string besidethisprogram(const std::string& name)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path beside = self.parent_path() / name;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return name;
}

}  // namespace filmarchive
