#include "tools/preview/interruption.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace preview {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// One slot for each output the tool can write.
struct Slot {
    char path[PATH_MAX];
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

// Runs only what is safe in a signal handler: unlink, write and _exit.
void OnSignal(int signal)
{
    for (Slot& slot : slots) {
        if (slot.live)
            ::unlink(slot.path);
    }
    const char* message = signal == SIGINT    ? "blinkorb-preview: interrupted\n"
                          : signal == SIGTERM ? "blinkorb-preview: terminated\n"
                          : signal == SIGHUP  ? "blinkorb-preview: hung up\n"
                                              : "";
    if (*message != '\0') {
        if (progressLineShown)
            Write("\n");
        Write(message);
    }
    ::_exit(128 + signal);
}

sigset_t HandledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : SIGNALS)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Each signal waits while the handler runs for another.
    action.sa_mask = HandledSignals();
    for (const int signal : SIGNALS) {
        // A signal the tool was started to ignore (nohup) stays ignored.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

HeldSignals::HeldSignals()
{
    const sigset_t set = HandledSignals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

HeldSignals::~HeldSignals()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

TemporaryFile::TemporaryFile(const std::string& pattern)
{
    const HeldSignals held;
    for (int i = 0; i < int(std::size(slots)); ++i) {
        if (!slots[i].live)
            slot_ = i;
    }
    if (slot_ == -1 || pattern.size() >= sizeof slots[0].path) {
        errno = slot_ == -1 ? EMFILE : ENAMETOOLONG;
        return;
    }
    Slot& slot = slots[slot_];
    std::memcpy(slot.path, pattern.c_str(), pattern.size() + 1);
    descriptor_ = ::mkstemp(slot.path);
    if (descriptor_ == -1) {
        slot_ = -1;
        return;
    }
    slot.live = 1;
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

void SetProgressLineShown(bool shown)
{
    progressLineShown = shown;
}

} // namespace preview
