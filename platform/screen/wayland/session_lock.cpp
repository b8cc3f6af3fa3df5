// Whether a locker holds the session, so that it wins over the saver. On
// wlroots compositors without ext-session-lock (sway 1.7), a locker holds the
// compositor's one input inhibitor and shows its own layer surfaces, which
// ours may cover. Asking for the inhibitor on a connection of our own tells
// whether another client has it: the compositor refuses with a protocol
// error, which ends that connection alone. Where the compositor has the
// session lock instead, it hides every other surface itself while locked.

#include "platform/screen/posix/program_name.h"
#include "platform/screen/posix/wait.h"
#include "platform/screen/wayland/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace screen::wayland {
namespace {

// Long enough for a busy machine; a compositor that does not answer the
// question in time is taken not to be locked, and the main connection finds
// out soon enough.
constexpr std::int64_t PROBE_TIMEOUT_MS = 5'000;
// At most one question a second: each takes the input from every client for
// a moment.
constexpr std::int64_t PROBE_INTERVAL_MS = 1'000;

enum class Reply { Answered, Refused, NoReply };

Reply SideRoundtrip(wl_display* display, std::int64_t deadlineNs)
{
    bool answered = false;
    static const wl_callback_listener LISTENER = {
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    const Owned<wl_callback> callback(wl_display_sync(display));
    wl_callback_add_listener(callback.get(), &LISTENER, &answered);
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            return Reply::Refused;
        if (answered)
            return Reply::Answered;
        if (wl_display_prepare_read(display) != 0)
            continue;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return Reply::Refused;
        }
        const posix::WaitResult result =
            posix::WaitFor(wl_display_get_fd(display), POLLIN, deadlineNs);
        if (result.outcome != posix::WaitOutcome::Ready) {
            wl_display_cancel_read(display);
            return Reply::NoReply;
        }
        if (wl_display_read_events(display) < 0)
            return Reply::Refused;
    }
}

// libwayland writes the protocol error it receives to stderr; the refusal
// is the answer we asked for, not a fault to report.
void Quiet(const char*, va_list)
{
}
void ToStderr(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
}

class QuietLog {
public:
    QuietLog() { wl_log_set_handler_client(Quiet); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;
    ~QuietLog() { wl_log_set_handler_client(ToStderr); }
};

bool AlreadyInhibited(wl_display* display)
{
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    return wl_display_get_error(display) == EPROTO &&
           wl_display_get_protocol_error(display, &interface, &id) ==
               ZWLR_INPUT_INHIBIT_MANAGER_V1_ERROR_ALREADY_INHIBITED &&
           interface == &zwlr_input_inhibit_manager_v1_interface;
}

} // namespace

bool WaylandScreen::SessionLocked() const
{
    const std::int64_t deadline = posix::MonotonicNanoseconds() + PROBE_TIMEOUT_MS * 1'000'000;
    const Display side(wl_display_connect(displayName_.empty() ? nullptr : displayName_.c_str()));
    if (!side)
        return false;
    Owned<zwlr_input_inhibit_manager_v1> manager;
    static const wl_registry_listener LISTENER = {
        .global =
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
                auto& manager = *static_cast<Owned<zwlr_input_inhibit_manager_v1>*>(data);
                if (std::string_view(interface) == zwlr_input_inhibit_manager_v1_interface.name &&
                    !manager)
                    manager.reset(static_cast<zwlr_input_inhibit_manager_v1*>(wl_registry_bind(
                        registry, name, &zwlr_input_inhibit_manager_v1_interface, 1)));
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    const Registry registry(wl_display_get_registry(side.get()));
    wl_registry_add_listener(registry.get(), &LISTENER, &manager);
    if (SideRoundtrip(side.get(), deadline) != Reply::Answered || !manager)
        return false;
    const QuietLog quiet;
    Owned<zwlr_input_inhibitor_v1> inhibitor(
        zwlr_input_inhibit_manager_v1_get_inhibitor(manager.get()));
    switch (SideRoundtrip(side.get(), deadline)) {
    case Reply::Refused:
        return AlreadyInhibited(side.get());
    case Reply::NoReply:
        return false;
    case Reply::Answered:
        break;
    }
    // It was ours: given back, and the compositor done with it before our
    // surfaces are asked about again.
    inhibitor.reset();
    SideRoundtrip(side.get(), deadline);
    return false;
}

void WaylandScreen::YieldToLocker()
{
    posix::Say("the session is locked on the Wayland compositor \"" + displayName_ +
               "\": leaving the screen to the locker");
    // Our surfaces go before the process does, and the lock files with them.
    windows_.clear();
    wl_display_flush(display_.get());
    _exit(0);
}

void WaylandScreen::ScheduleLockProbe()
{
    // Our own question, and our surfaces coming and going while we copy the
    // output, move the input too.
    if (probingLock_ || mapping_ || lockProbeDue_)
        return;
    lockProbeDue_ = std::max(Now(), lastLockProbe_ + PROBE_INTERVAL_MS);
}

void WaylandScreen::ProbeLockWhenDue()
{
    if (!lockProbeDue_ || Now() < *lockProbeDue_ || Stopping())
        return;
    lockProbeDue_.reset();
    probingLock_ = true;
    if (SessionLocked())
        YieldToLocker();
    // What our question did to our surfaces' input arrives meanwhile.
    Answered(Roundtrip());
    probingLock_ = false;
    lastLockProbe_ = Now();
}

} // namespace screen::wayland
