// The decoders as children: their messages capped whatever their amount; a
// child that hangs stopped at its time, one that ignores SIGTERM killed a
// grace later, anything it started killed with it; each in a group of its
// own, with nothing open but its three standard descriptors and no signal
// blocked; none started once the run is stopping; what a decoder started
// ended with it, also in a session of its own. The children here are
// small shell scripts started through the guard, as the archiver starts
// filmscan.
#include "children.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace filmarchive;

// --- The capped messages -----------------------------------------------------------

std::vector<std::string> numberedlines(int from, int to)
{
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(Messages, TheFirstAndLastLinesAreKeptTheOthersCounted)
{
    constexpr std::size_t kept = MessageCapture::keptlines;
    constexpr std::size_t longest = MessageCapture::linebytes;
    const std::string longline =
        std::string(longest - 1, 'x') + "\xC3\xA9yyy";  // é across the bound
    std::vector<std::string> firstandlast = numberedlines(0, int(kept));
    const std::vector<std::string> last = numberedlines(int(kept) + 50, int(kept) * 2 + 50);
    firstandlast.insert(firstandlast.end(), last.begin(), last.end());
    struct Case {
        const char* what;
        std::string text;
        std::size_t piece;  // the size of the pieces it arrives in
        std::vector<std::string> lines;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"lines in pieces, empty ones skipped", "one\n\ntwo\nthree", 2, {"one", "two", "three"}, 0},
        {"as many as are kept", joined(numberedlines(0, 2 * kept)), 7, numberedlines(0, 2 * kept),
         0},
        {"more: the middle ones counted", joined(numberedlines(0, 2 * kept + 50)), 4096,
         firstandlast, 50},
        {"a long line cut at a character",
         longline + "\nnext\n",
         100,
         {std::string(longest - 1, 'x') + " [5 more bytes]", "next"},
         0},
        {"a line of 3 MB",
         std::string(3'000'000, 'z') + "\n",
         65536,
         {std::string(longest, 'z') + " [2999000 more bytes]"},
         0},
        {"bytes that are not UTF-8 read as Latin-1",
         "K\xF6ln \xFF\n",
         1,
         {"K\xC3\xB6ln \xC3\xBF"},
         0},
    };
    for (const Case& c : cases) {
        MessageCapture capture;
        for (std::size_t at = 0; at < c.text.size(); at += c.piece)
            capture.add(std::string_view(c.text).substr(at, c.piece));
        EXPECT_EQ(capture.finish(), c.lines) << c.what;
        EXPECT_EQ(capture.dropped(), c.dropped) << c.what;
    }
}

// --- The children ---------------------------------------------------------------------

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

Children guarded() { return Children(programpath("filmarchive-guard")); }

// Whether the process has ended (gone, or a zombie its new parent has not
// reaped yet), waiting for it a little.
bool ended(pid_t pid)
{
    for (int turn = 0; turn < 200; ++turn) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string number, name, state;
        if (!(stat >> number >> name >> state) || state == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Children, EachEndsWithItsOutcome)
{
    struct Case {
        const char* what;
        std::string script;
        double seconds;  // the time limit, 0 for none
        int status;
        bool timedout;
        std::vector<std::string> messages;
        double atleast;  // seconds it must have taken
    };
    const Case cases[] = {
        {"ends by itself",
         "echo one >&2; echo out; echo >&2; echo two >&2; exit 3",
         0,
         3,
         false,
         {"one", "two"},
         0},
        {"hangs: stopped at its time",
         "echo started >&2; exec sleep 60",
         1,
         128 + SIGTERM,
         true,
         {"started"},
         1},
        {"ignores SIGTERM: killed a grace later",
         "trap '' TERM; sleep 60",
         1,
         128 + SIGKILL,
         true,
         {},
         1 + Children::grace},
        {"within its time", "sleep 0.1", 30, 0, false, {}, 0.1},
    };
    Children children = guarded();
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const ChildResult result = children.run(shell(c.script), c.seconds);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(result.started) << c.what << ": " << result.failure;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.timedout, c.timedout) << c.what;
        EXPECT_FALSE(result.stopped) << c.what;
        EXPECT_EQ(result.messages, c.messages) << c.what;
        EXPECT_GE(took, c.atleast) << c.what;
        EXPECT_LT(took, c.atleast + 20) << c.what;  // never waits for the sleep to end
    }
}

TEST(Children, WhatAChildStartedEndsWithIt)
{
    // One ends and leaves a process behind; one hangs with another; the same
    // with the process left in a session of its own, out of the group's
    // reach, and one ignoring SIGTERM there. The time limits leave a loaded
    // machine time to start the shell and hear its message.
    const struct {
        const char* script;
        double seconds;
    } cases[] = {
        {"sleep 60 & echo $! >&2", 0},
        {"sleep 60 & echo $! >&2; sleep 60", 1},
        {"setsid sleep 60 & echo $! >&2", 0},
        {"setsid sleep 60 & echo $! >&2; sleep 60", 1},
        {"setsid sh -c 'trap \"\" TERM; sleep 60; sleep 60' & echo $! >&2; sleep 60", 1},
    };
    Children children = guarded();
    for (const auto& c : cases) {
        const ChildResult result = children.run(shell(c.script), c.seconds);
        ASSERT_EQ(result.messages.size(), 1u) << c.script;
        EXPECT_TRUE(ended(std::stoi(result.messages[0]))) << c.script;
    }
}

TEST(Children, WhatADecoderStartedEndsWhenTheArchiverIsKilled)
{
    // A shell in the archiver's place starts the guard, waits until the
    // decoder has left a process in a session of its own, and is killed.
    const std::string file = tempdir() + "/left";
    const std::string script =
        programpath("filmarchive-guard") + " $$ /bin/sh -c 'setsid sleep 60 & echo $! >" + file +
        "; exec sleep 60' >/dev/null 2>&1 & while [ ! -s " + file +
        " ]; do sleep 0.05; done; kill -9 $$";
    const RunResult result = runprogram({"/bin/sh", "-c", script});
    ASSERT_EQ(result.status, 128 + SIGKILL) << result.err;
    EXPECT_TRUE(ended(std::stoi(readfile(file))));
}

TEST(Children, AGuardNotStartedByItsParentSaysSo)
{
    // The parent it is given is not the one that started it (no process has
    // that number: it is past the largest Linux gives).
    const RunResult result = runprogram({"filmarchive-guard", "4194304", "/bin/true"});
    EXPECT_EQ(result.status, 125);
    EXPECT_NE(result.err.find("not by process 4194304"), std::string::npos) << result.err;
}

TEST(Children, OwnGroupNoDescriptorNoBlockedSignal)
{
    // What the archiver's threads have when they start a decoder: the
    // interrupting signals blocked, maybe SIGHUP ignored (nohup) or SIGCHLD
    // (a careless parent), and files open without O_CLOEXEC by some library.
    const std::string file = tempdir() + "/open";
    writefile(file, "x");
    const int leaked = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const auto ignored = ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);

    for (const std::string& guard : {programpath("filmarchive-guard"), std::string()}) {
        // Its process id, its parent's and its group, its descriptors
        // (listed by ls, as the shell would open one of its own to list
        // them), then the signals it blocks and those it ignores.
        Children children(guard);
        const ChildResult result =
            children.run(shell("exec >&2; echo $$ $(cut -d' ' -f4,5 /proc/$$/stat); "
                               "ls /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/$$/status | cut -f2"),
                         30);
        ASSERT_FALSE(result.timedout) << "its end was not seen";
        ASSERT_EQ(result.status, 0) << result.failure;
        ASSERT_EQ(result.messages.size(), 6u) << testing::PrintToString(result.messages);
        // Started directly, it leads its group; through the guard, the
        // guard (its parent) does.
        std::istringstream ids(result.messages[0]);
        pid_t self = 0, parent = 0, group = 0;
        ids >> self >> parent >> group;
        EXPECT_EQ(group, guard.empty() ? self : parent) << "not in a group of its own";
        EXPECT_NE(group, ::getpgrp());
        const std::vector<std::string> descriptors(result.messages.begin() + 1,
                                                   result.messages.begin() + 4);
        EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
        EXPECT_EQ(result.messages[4], "0000000000000000");
        const unsigned long long ignoredmask = std::stoull(result.messages[5], nullptr, 16);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            EXPECT_EQ(ignoredmask >> (signal - 1) & 1, 0u) << "signal " << signal << " ignored";
    }
    ::signal(SIGHUP, ignored);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
}

TEST(Children, StoppingEndsThoseRunningAndStartsNoMore)
{
    Children children = guarded();
    ChildResult running;
    std::thread worker([&] { running = children.run(shell("exec sleep 60"), 0); });
    // Until the child is running (stopall before would make the run refuse
    // to start it: also fine, but not what this looks at).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    children.stopall();
    worker.join();
    EXPECT_TRUE(running.started);
    EXPECT_TRUE(running.stopped);
    EXPECT_FALSE(running.timedout);
    EXPECT_EQ(running.status, 128 + SIGTERM);

    const ChildResult after = children.run(shell("echo started >&2"), 0);
    EXPECT_FALSE(after.started);
    EXPECT_TRUE(after.stopped);
}

TEST(Children, AProgramThatCannotBeStartedIsNamed)
{
    for (const std::string& guard : {programpath("filmarchive-guard"), std::string()}) {
        Children children(guard);
        const ChildResult result = children.run({"no-such-decoder-anywhere", "-ycc"}, 0);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.failure,
                  "cannot start no-such-decoder-anywhere: No such file or directory");
    }
}

}  // namespace
