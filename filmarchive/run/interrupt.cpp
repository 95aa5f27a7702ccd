// The watcher waits for the signals in short turns, so that it can be
// stopped when the run ends. After the first, later ones change nothing: the
// run is ending already, and ends within the decoders' grace.
#include "interrupt.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace filmarchive {

InterruptWatch::InterruptWatch(Children& children) : children_(children)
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
    while (!stopping_) {
        const int signal = sigtimedwait(&signals_, nullptr, &turn);
        if (signal > 0 && signal_ == 0) {
            signal_ = signal;
            children_.stopall();
        }
    }
}

void endbysignal(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace filmarchive
