#pragma once

// Waiting on a screen's connection, and the signals that end the program:
// SIGTERM, SIGINT and SIGHUP are noted when they come and end the next wait,
// so that a screen can close in order (release its grabs, remove its files)
// before the program ends as the signal would have ended it.

#include <cstdint>
#include <optional>
#include <poll.h>
#include <span>

namespace screen::posix {

enum class WaitOutcome {
    Ready,      // the descriptor has one of the events, or an error or hang-up
    TimedOut,   // the deadline came first
    Terminated, // a termination signal came: see TerminationSignal()
};

struct WaitResult {
    WaitOutcome outcome;
    short revents = 0; // Ready: what poll reported
};

// Waits until fd has one of events, or the monotonic clock reaches
// deadlineNs (at once when it already has; never without one), or a
// termination signal is taken. A signal taken before the call ends it at
// once.
WaitResult WaitFor(int fd, short events, std::optional<std::int64_t> deadlineNs);
// The same for several descriptors at once: each one's revents says what it
// has when the outcome is Ready (a negative fd is left out, as poll does).
WaitResult WaitFor(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs);

// From now on SIGTERM, SIGINT and SIGHUP are noted, for the next WaitFor to
// end at once, unless the program was started with them ignored. The first
// one ends the program, as that signal does, within a few seconds even if it
// never gets to EndByTerminationSignal: a server that stops answering must
// not hold it. Once for the process, before a screen opens; takes SIGALRM.
void CatchTerminationSignals();

// The termination signal taken, 0 if none.
int TerminationSignal();

// If a termination signal was taken, ends the process now as that signal
// does; otherwise does nothing. For once the screen has closed.
void EndByTerminationSignal();

} // namespace screen::posix
