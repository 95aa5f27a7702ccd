// Interruption: SIGINT, SIGTERM and SIGHUP are taken by a watcher thread,
// which stops the run (Children::stopall: no decoder starts any more and
// those running are stopped) and notes the signal. The main flow then lets
// the workers return, the pictures in progress recorded nowhere, finishes
// the bag for the pictures done, removes its scratch files and ends as the
// signal would have ended it (endbysignal).
#pragma once

#include "children.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace filmarchive {

class InterruptWatch {
public:
    // Blocks the signals in the calling thread and in every thread started
    // after (so create it before the workers) and starts the watcher.
    explicit InterruptWatch(Children& children);
    // Stops the watcher and unblocks the signals: one that arrived meanwhile
    // then ends the program as usual.
    ~InterruptWatch();

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The signal that interrupted the run; 0 while none has.
    int signal() const { return signal_; }

private:
    void watch();

    Children& children_;
    sigset_t signals_;
    std::atomic<int> signal_{0};
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

// Ends the program by `signal` with its default action (so that the caller
// sees it killed by that signal), in place of returning a status.
[[noreturn]] void endbysignal(int signal);

}  // namespace filmarchive
