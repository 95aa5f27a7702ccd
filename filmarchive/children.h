// The decoders the archiver runs: each started without a shell, its
// standard error kept in a file, and its process id held in a registry for as
// long as it runs, so that an interruption can stop every one still running.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace filmarchive {

struct ChildResult {
    bool started = false;
    int status = -1;                    // exit status, or 128 + signal
    std::vector<std::string> messages;  // the non-empty lines of its standard error
    std::string failure;                // why it could not be started
};

// The children running now. Safe to use from every worker thread and from
// the signal watcher.
class Children {
public:
    // Runs the program argv[0] (looked for on PATH unless it holds a "/")
    // with the arguments and waits for it; standard input and output are
    // /dev/null, standard error goes to `errorfile`.
    ChildResult run(const std::vector<std::string>& argv, const std::string& errorfile);

    // Sends the signal to every child still running.
    void signalall(int signal);

private:
    std::mutex lock_;
    std::set<pid_t> running_;
};

// The program of that name beside this one, else the name (to be found on
// PATH).
std::string besidethisprogram(const std::string& name);

}  // namespace filmarchive
