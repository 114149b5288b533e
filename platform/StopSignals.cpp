/*
 * Turns SIGINT and SIGTERM into calls on a watcher thread. Both sides use StopSet, so the signals
 * blocked are the ones sigtimedwait takes from the pending set.
 */
#include "platform/StopSignals.h"

#include <csignal>
#include <ctime>

namespace {

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void BlockStopSignals()
{
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalWatcher::Start(std::function<void(int)> onSignal)
{
    if (m_thread.joinable())
        return false;
    m_stop = false;
    m_thread = std::thread([this, onSignal = std::move(onSignal)] {
        sigset_t set = StopSet();
        while (!m_stop.load()) {
            // Stop sends no wake-up, so this 200 ms slice bounds how long its join waits for an
            // idle watcher.
            timespec slice{0, 200 * 1000 * 1000};
            int sig = sigtimedwait(&set, nullptr, &slice);
            if (sig > 0)
                onSignal(sig);
        }
    });
    return true;
}

void StopSignalWatcher::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}
