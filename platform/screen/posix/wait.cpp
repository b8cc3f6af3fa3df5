#include "platform/screen/posix/wait.h"

#include "platform/screen/posix/clock.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace screen::posix {
namespace {

constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_terminationSignal = 0;
bool g_catching = false;
// The signal mask while waiting: the program's own, with the termination
// signals let through.
sigset_t g_waitMask;

extern "C" void OnTerminationSignal(int signal)
{
    g_terminationSignal = signal;
}

timespec TimeLeftUntil(std::int64_t deadlineNs)
{
    const std::int64_t left = deadlineNs - MonotonicNanoseconds();
    if (left <= 0)
        return {};
    return {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
}

} // namespace

WaitResult WaitFor(int fd, short events, std::optional<std::int64_t> deadlineNs)
{
    for (;;) {
        if (g_terminationSignal != 0)
            return {WaitOutcome::Terminated};
        const timespec timeout = deadlineNs ? TimeLeftUntil(*deadlineNs) : timespec{};
        pollfd descriptor{fd, events, 0};
        const int ready =
            ppoll(&descriptor, 1, deadlineNs ? &timeout : nullptr, g_catching ? &g_waitMask : nullptr);
        if (ready > 0)
            return {WaitOutcome::Ready, descriptor.revents};
        if (ready == 0 && (!deadlineNs || MonotonicNanoseconds() >= *deadlineNs))
            return {WaitOutcome::TimedOut};
        // Interrupted, by a termination signal or another, or woken a moment
        // early: ask again.
        if (ready < 0 && errno != EINTR)
            return {WaitOutcome::Ready, POLLERR};
    }
}

void CatchTerminationSignals()
{
    if (g_catching)
        return;
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : TERMINATION_SIGNALS)
        sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &g_waitMask);
    for (const int signal : TERMINATION_SIGNALS)
        sigdelset(&g_waitMask, signal);
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : TERMINATION_SIGNALS)
        sigaction(signal, &action, nullptr);
    g_catching = true;
}

int TerminationSignal()
{
    return g_terminationSignal;
}

void EndByTerminationSignal()
{
    const int signal = g_terminationSignal;
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, signal);
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    raise(signal);
    // Not reached: the signal's default action ends the process.
    _exit(128 + signal);
}

} // namespace screen::posix
