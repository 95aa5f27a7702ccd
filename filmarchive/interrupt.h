// Interruption: SIGINT, SIGTERM and SIGHUP are taken by a watcher thread,
// which stops the decoders still running and removes the scratch directory
// before the program ends as the signal would have ended it.
#pragma once

#include "children.h"

#include <atomic>
#include <signal.h>
#include <string>
#include <thread>

namespace filmarchive {

class InterruptWatch {
public:
    // Blocks the signals in the calling thread and in every thread started
    // after (so create it before the workers) and starts the watcher.
    InterruptWatch(Children& children, std::string scratch);
    // Stops the watcher and unblocks the signals: one that arrived meanwhile
    // then ends the program as usual.
    ~InterruptWatch();

    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    void watch();

    Children& children_;
    const std::string scratch_;
    sigset_t signals_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace filmarchive
