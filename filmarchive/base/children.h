// The decoders the archiver runs. Each is started without a shell, in a
// process group of its own (so that it and anything it starts can be stopped
// together, and a terminal's Ctrl-C reaches only the archiver), with nothing
// open but its standard input and output (/dev/null) and standard error (a
// pipe the archiver reads), and through the guard program, which makes it die
// with the archiver even when that is killed by SIGKILL, and kills whatever
// the decoder started when it ends, also a process that left the group. A
// decoder has a time limit: past it, and when the run is interrupted, its
// group is asked to end (SIGTERM) and, a short grace later, made to
// (SIGKILL). When the decoder ends, whatever is left of its group is killed. Its messages are capped:
// the first and last lines are kept and the lines between only counted, so
// that no amount of them reaches memory or the records.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// The non-empty lines of a decoder's standard error, given in pieces of any
// size, kept within a bound: the first `keptlines`, the last `keptlines`,
// each at most `linebytes` long (cut at a character, with the count of bytes
// cut), and the count of the lines between, left out. The last ones are kept
// in a ring whose strings are reused, so that no amount of lines costs an
// allocation a line. The lines come out valid UTF-8 (utf8text).
class MessageCapture {
public:
    static constexpr std::size_t keptlines = 100;
    static constexpr std::size_t linebytes = 1000;

    void add(std::string_view bytes);
    // Ends the last line; the lines kept, first ones then last ones.
    std::vector<std::string> finish();
    std::size_t dropped() const { return dropped_; }

private:
    struct Line {
        std::string bytes;    // as the decoder wrote them, at most linebytes
        std::size_t cut = 0;  // bytes past linebytes
    };
    void endline();

    std::vector<Line> first_;
    std::vector<Line> last_;  // a ring once full, its oldest at oldest_
    std::size_t oldest_ = 0;
    Line line_;  // the line being read
    std::size_t dropped_ = 0;
};

struct ChildResult {
    bool started = false;
    int status = -1;        // exit status, or 128 + signal
    bool timedout = false;  // ended because its time was up
    bool stopped = false;   // never started, or ended, while the run was being interrupted
    std::vector<std::string> messages;  // the kept lines of its standard error
    std::size_t droppedmessages = 0;    // the lines left out between them
    std::string failure;                // why it could not be started
};

// The children running now. Safe to use from every worker thread and from
// the signal watcher.
class Children {
public:
    // Seconds between asking a decoder's group to end and killing it.
    static constexpr double grace = 2.0;
    // Seconds more that a guard is given to end after its own grace.
    static constexpr double guardmargin = 1.0;

    // `guard`: the guard program that starts each decoder; empty to start
    // them directly (they then die with the archiver only when it ends by
    // itself or by a signal it catches).
    explicit Children(std::string guard = {});

    // Runs the program argv[0] (looked for on PATH unless it holds a "/")
    // with the arguments and waits for it, at most `seconds` (0: no limit)
    // before it is stopped.
    ChildResult run(const std::vector<std::string>& argv, double seconds);

    // The run is interrupted: no child starts any more, and every group
    // running is asked to end (each is killed a grace later by the thread
    // waiting for it).
    void stopall();
    bool stopping() const { return stopping_; }

private:
    const std::string guard_;
    std::mutex lock_;
    std::set<pid_t> running_;  // each the leader of its process group
    std::atomic<bool> stopping_{false};
};

// The path of the program of that name beside this one; empty when there is
// none.
std::string findbeside(const std::string& name);

// The guard program: beside this one (in the build tree), else in the
// helpers' directory it is installed in (libexec/ beside bin/); empty when
// there is none.
std::string findguard();

// The program of that name beside this one, else the name (to be found on
// PATH).
std::string besidethisprogram(const std::string& name);

}  // namespace filmarchive
