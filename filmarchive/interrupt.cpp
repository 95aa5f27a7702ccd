// The watcher waits for the signals in short turns, so that it can be
// stopped when the run ends without one.
#include "interrupt.h"

#include <pthread.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace filmarchive {

InterruptWatch::InterruptWatch(Children& children, std::string scratch)
    : children_(children), scratch_(std::move(scratch))
{
    sigemptyset(&signals_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch()
{
    stopping_ = true;
    watcher_.join();
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
}

void InterruptWatch::watch()
{
    const timespec turn = {0, 100'000'000};
    int signal = -1;
    while (!stopping_ && (signal = sigtimedwait(&signals_, nullptr, &turn)) < 0) {
    }
    if (signal < 0)
        return;
    children_.signalall(SIGTERM);
    std::error_code error;
    std::filesystem::remove_all(scratch_, error);
    ::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace filmarchive
