#include "tools/preview/interruption.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace preview {

namespace {

// From signal(7): the signals whose default action ends the process, but
// for SIGKILL, which cannot be caught, and the real-time ones, numbered at
// run time.
constexpr int TERMINATING[] = {
    SIGHUP,    SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int CORE_DUMPING[] = {
    SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ,
#ifdef SIGEMT
    SIGEMT,
#endif
};

// What the handler does, after the files, for each signal: the line it
// writes, if any, and whether it leaves the end to the signal's default.
struct Ending {
    char line[64];
    bool dumpsCore;
};
Ending endings[NSIG];

// One slot for each output the tool can write: a temporary file to remove,
// or an output written in place to empty.
struct Slot {
    char path[PATH_MAX];
    int inPlace;
    volatile sig_atomic_t live;
};
Slot slots[3];
volatile sig_atomic_t progressLineShown = 0;

void Write(const char* text)
{
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= std::size_t(written);
    }
}

void Empty(int descriptor)
{
    [[maybe_unused]] const int ignored = ::ftruncate(descriptor, 0);
}

// Runs only what is safe in a signal handler: unlink, ftruncate, write,
// sigaction, raise and _exit.
void OnSignal(int signal)
{
    for (Slot& slot : slots) {
        if (!slot.live)
            continue;
        if (slot.inPlace != -1)
            Empty(slot.inPlace);
        else
            ::unlink(slot.path);
    }
    const Ending& ending = endings[signal];
    if (ending.line[0] != '\0') {
        if (progressLineShown)
            Write("\n");
        Write(ending.line);
    }
    if (!ending.dumpsCore)
        ::_exit(128 + signal);
    // The signal waits while its handler runs: once this returns, it ends the
    // process as it would have without the handler, core and all.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
}

sigset_t EndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : TERMINATING)
        sigaddset(&set, signal);
    for (const int signal : CORE_DUMPING)
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

// The line for a signal, prepared before any arrives: none for SIGPIPE,
// whose reader has gone.
void Describe(int signal, bool dumpsCore)
{
    Ending& ending = endings[signal];
    ending.dumpsCore = dumpsCore;
    if (signal == SIGPIPE)
        return;
    char said[32];
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP)
        std::snprintf(said, sizeof said, "%s",
                      signal == SIGINT    ? "interrupted"
                      : signal == SIGTERM ? "terminated"
                                          : "hung up");
    else if (const char* abbreviation = ::sigabbrev_np(signal))
        std::snprintf(said, sizeof said, "ended by SIG%s", abbreviation);
    else if (signal == SIGRTMIN)
        std::snprintf(said, sizeof said, "ended by SIGRTMIN");
    else
        std::snprintf(said, sizeof said, "ended by SIGRTMIN+%d", signal - SIGRTMIN);
    std::snprintf(ending.line, sizeof ending.line, "blinkorb-preview: %s\n", said);
}

int FreeSlot()
{
    for (int i = 0; i < int(std::size(slots)); ++i) {
        if (!slots[i].live)
            return i;
    }
    errno = EMFILE;
    return -1;
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
    const sigset_t ending = EndingSignals();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Each signal waits while the handler runs for another.
    action.sa_mask = ending;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&ending, signal) != 1)
            continue;
        // A signal the tool was started to ignore (nohup) stays ignored, and
        // one a sanitizer's runtime handles stays its own, for its report.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        bool dumpsCore = false;
        for (const int coreDumping : CORE_DUMPING)
            dumpsCore = dumpsCore || signal == coreDumping;
        Describe(signal, dumpsCore);
        ::sigaction(signal, &action, nullptr);
    }
}

HeldSignals::HeldSignals()
{
    const sigset_t set = EndingSignals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

HeldSignals::~HeldSignals()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

TemporaryFile::TemporaryFile(const std::string& pattern)
{
    const HeldSignals held;
    const int slot = FreeSlot();
    if (slot == -1)
        return;
    if (pattern.size() >= sizeof slots[0].path) {
        errno = ENAMETOOLONG;
        return;
    }
    Slot& free = slots[slot];
    std::memcpy(free.path, pattern.c_str(), pattern.size() + 1);
    free.inPlace = -1;
    descriptor_ = ::mkstemp(free.path);
    if (descriptor_ == -1)
        return;
    free.live = 1;
    slot_ = slot;
}

TemporaryFile::~TemporaryFile()
{
    if (slot_ == -1)
        return;
    const HeldSignals held;
    ::unlink(slots[slot_].path);
    slots[slot_].live = 0;
}

bool TemporaryFile::RenameTo(const std::string& target)
{
    const HeldSignals held;
    if (std::rename(slots[slot_].path, target.c_str()) != 0)
        return false;
    slots[slot_].live = 0;
    slot_ = -1;
    return true;
}

InPlaceFile::InPlaceFile(int descriptor)
{
    const HeldSignals held;
    const int slot = FreeSlot();
    if (slot == -1)
        return;
    Slot& free = slots[slot];
    free.inPlace = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (free.inPlace == -1)
        return;
    free.live = 1;
    slot_ = slot;
}

InPlaceFile::~InPlaceFile()
{
    if (slot_ == -1)
        return;
    const HeldSignals held;
    Slot& slot = slots[slot_];
    Empty(slot.inPlace);
    slot.live = 0;
    ::close(slot.inPlace);
}

void InPlaceFile::Keep()
{
    const HeldSignals held;
    Slot& slot = slots[slot_];
    slot.live = 0;
    ::close(slot.inPlace);
    slot_ = -1;
}

void SetProgressLineShown(bool shown)
{
    progressLineShown = shown;
}

} // namespace preview
