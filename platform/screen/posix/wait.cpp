#include "platform/screen/posix/wait.h"

#include "platform/screen/posix/clock.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace screen::posix {
namespace {

constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
// How long the program has to end in order once a termination signal came:
// a few requests to a server that answers at once. One that does not answer
// must not keep the program alive.
constexpr unsigned GRACE_SECONDS = 3;

volatile sig_atomic_t g_terminationSignal = 0;
bool g_catching = false;
// The termination signals taken: those the program was not started with
// ignored (as nohup does, or a shell for a job in the background).
sigset_t g_caught;

// Safe in a signal handler.
[[noreturn]] void EndAsSignalDoes(int signal)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, signal);
    sigprocmask(SIG_UNBLOCK, &taken, nullptr);
    raise(signal);
    // Not reached: the signal's default action ends the process.
    _exit(128 + signal);
}

extern "C" void OnTerminationSignal(int signal)
{
    if (g_terminationSignal != 0)
        return;
    g_terminationSignal = signal;
    alarm(GRACE_SECONDS);
}

extern "C" void OnGraceOver(int)
{
    EndAsSignalDoes(g_terminationSignal);
}

// The termination signals held back from the look at whether one came until
// the poll lets them in: one that comes in between then ends the poll at
// once, rather than being noted only when the poll is over.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld()
    {
        sigprocmask(SIG_BLOCK, &g_caught, &outside_);
        whileWaiting_ = outside_;
        for (const int signal : TERMINATION_SIGNALS)
            if (sigismember(&g_caught, signal))
                sigdelset(&whileWaiting_, signal);
    }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
    ~TerminationSignalsHeld() { sigprocmask(SIG_SETMASK, &outside_, nullptr); }

    const sigset_t* WhileWaiting() const { return &whileWaiting_; }

private:
    sigset_t outside_;
    sigset_t whileWaiting_;
};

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
    pollfd descriptor{fd, events, 0};
    WaitResult result = WaitFor(std::span(&descriptor, 1), deadlineNs);
    if (result.outcome == WaitOutcome::Ready && result.revents == 0)
        result.revents = descriptor.revents;
    return result;
}

WaitResult WaitFor(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs)
{
    std::optional<TerminationSignalsHeld> held;
    if (g_catching)
        held.emplace();
    for (;;) {
        if (g_terminationSignal != 0)
            return {WaitOutcome::Terminated};
        const timespec timeout = deadlineNs ? TimeLeftUntil(*deadlineNs) : timespec{};
        for (pollfd& descriptor : fds)
            descriptor.revents = 0;
        const int ready = ppoll(fds.data(), fds.size(), deadlineNs ? &timeout : nullptr,
                                held ? held->WhileWaiting() : nullptr);
        if (ready > 0)
            return {WaitOutcome::Ready};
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
    sigemptyset(&g_caught);
    for (const int signal : TERMINATION_SIGNALS) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&g_caught, signal);
    }
    // Calls that a signal interrupts outside the wait, in Xlib, libwayland
    // or our own code, go on as if it had not come.
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    action.sa_mask = g_caught;
    action.sa_flags = SA_RESTART;
    for (const int signal : TERMINATION_SIGNALS)
        if (sigismember(&g_caught, signal))
            sigaction(signal, &action, nullptr);
    struct sigaction grace {};
    grace.sa_handler = OnGraceOver;
    sigemptyset(&grace.sa_mask);
    sigaction(SIGALRM, &grace, nullptr);
    g_catching = true;
}

int TerminationSignal()
{
    return g_terminationSignal;
}

void EndByTerminationSignal()
{
    if (const int signal = g_terminationSignal; signal != 0)
        EndAsSignalDoes(signal);
}

} // namespace screen::posix
