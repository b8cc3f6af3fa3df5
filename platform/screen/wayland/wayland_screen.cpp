// The Wayland screen: the connection, the compositor's globals and outputs,
// and the wait for events.

#include "platform/screen/wayland/wayland_screen.h"

#include "platform/screen/posix/program_name.h"
#include "platform/screen/posix/wait.h"
#include "platform/screen/wayland/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace screen::wayland {
namespace {

// Long enough for a busy machine; a compositor that has not answered by
// then is not going to.
constexpr std::int64_t ANSWER_TIMEOUT_MS = 10'000;

// Binds at the lower of the version the compositor offers and the newest this code handles: an
// output offered at version 4 with newest 3 is bound at 3. The listeners set on the result must
// match that version's events.
template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t version, std::uint32_t newest)
{
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(version, newest)));
}

// Each event writes into the OutputState given as data, which is a node of outputs_ whose address
// holds until that entry is erased. The xdg output's logical_position also writes x and y, so
// whichever of the two arrives later stands.
const wl_output_listener OUTPUT_LISTENER = {
    .geometry =
        [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
           std::int32_t, const char*, const char*, std::int32_t transform) {
            auto* o = static_cast<WaylandScreen::OutputState*>(data);
            o->x = x;
            o->y = y;
            o->transform = transform;
        },
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
           std::int32_t) {
            // The compositor may list every mode it supports; only the one flagged current sets
            // the size, so the others cannot overwrite it.
            if (!(flags & WL_OUTPUT_MODE_CURRENT))
                return;
            auto* o = static_cast<WaylandScreen::OutputState*>(data);
            o->width = width;
            o->height = height;
        },
    .done =
        [](void* data, wl_output*) {
            auto* o = static_cast<WaylandScreen::OutputState*>(data);
            // The output's batch of changes is complete here; OutputDone ignores every output but
            // the chosen one.
            o->screen->OutputDone(*o);
        },
    .scale =
        [](void* data, wl_output*, std::int32_t factor) {
            // A factor of 0 or less is kept at 1, the same as the field's default, so scale never
            // drops below 1.
            static_cast<WaylandScreen::OutputState*>(data)->scale = std::max(factor, 1);
        },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

} // namespace

// The release request tells the compositor the object is gone; before its version only the client
// side is freed. Outputs are bound at version 3 at most, and release arrived in that version.
void Destroy(wl_output* output)
{
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
    else
        wl_output_destroy(output);
}

// Same as for outputs; seat release arrived in version 5.
void Destroy(wl_seat* seat)
{
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat);
    else
        wl_seat_destroy(seat);
}

// Events reach the listener only while the display is dispatched, which LearnGlobals does first.
// The listener holds this, so the screen must stay at one address for as long as the registry
// lives.
WaylandScreen::WaylandScreen(Display display, std::string displayName)
    : display_(std::move(display)), displayName_(std::move(displayName)),
      registry_(wl_display_get_registry(display_.get())),
      xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
{
    static const wl_registry_listener LISTENER = {
        .global =
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                static_cast<WaylandScreen*>(data)->Global(registry, name, interface, version);
            },
        .global_remove =
            [](void* data, wl_registry*, std::uint32_t name) {
                static_cast<WaylandScreen*>(data)->GlobalRemove(name);
            },
    };
    wl_registry_add_listener(registry_.get(), &LISTENER, this);
}

WaylandScreen::Answer WaylandScreen::LearnGlobals()
{
    // The globals, then what each bound one says of itself: the outputs'
    // modes, the toplevels' titles.
    Answer answer = Roundtrip();
    // The first roundtrip returns the globals and binds them, and the second returns what the
    // bound objects send in reply, such as modes and done. The second runs only if the first was
    // answered; either way an output is chosen from whatever has arrived.
    if (answer == Answer::Given)
        answer = Roundtrip();
    ChooseOutput();
    return answer;
}

// Windows go first, then the other protocol objects. The display, declared first, is destroyed
// last, after every object that uses it. Destroy requests are only queued until the flush sends
// them.
WaylandScreen::~WaylandScreen()
{
    windows_.clear();
    toplevels_.clear();
    seats_.clear();
    outputs_.clear();
    if (display_)
        wl_display_flush(display_.get());
}

std::string WaylandScreen::Missing() const
{
    // Builds a comma-separated list, such as "wl_shm, an output"; an empty string means nothing is
    // lacking.
    std::string missing;
    const auto lacks = [&](bool present, const char* what) {
        if (present)
            return;
        missing += missing.empty() ? "" : ", ";
        missing += what;
    };
    lacks(compositor_ != nullptr, "wl_compositor");
    lacks(shm_ != nullptr, "wl_shm");
    lacks(layerShell_ != nullptr, "zwlr_layer_shell_v1");
    // Either screencopy or KWin's screenshot service will do; only the screencopy name is listed.
    lacks(Source() != PictureSource::None, "zwlr_screencopy_manager_v1");
    lacks(viewporter_ != nullptr, "wp_viewporter");
    lacks(!outputs_.empty(), "an output");
    return missing;
}

WaylandScreen::PictureSource WaylandScreen::Source() const
{
    // When both are present, screencopy wins. Portal is never returned here.
    if (screencopy_)
        return PictureSource::Screencopy;
    if (plasmaShell_)
        return PictureSource::KWinScreenshot;
    return PictureSource::None;
}

void WaylandScreen::Global(wl_registry* registry, std::uint32_t name, std::string_view interface,
                           std::uint32_t version)
{
    // A compositor below version 4 is left unbound, so Missing reports it. For each single global
    // here, the first one advertised is kept.
    if (interface == wl_compositor_interface.name && !compositor_) {
        // Version 4: damage in buffer coordinates.
        if (version >= 4)
            compositor_.reset(
                Bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4));
    } else if (interface == wl_shm_interface.name && !shm_) {
        shm_.reset(Bind<wl_shm>(registry, name, wl_shm_interface, version, 1));
    } else if (interface == zwlr_layer_shell_v1_interface.name && !layerShell_) {
        layerShell_.reset(
            Bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface, version, 4));
    } else if (interface == zwlr_screencopy_manager_v1_interface.name && !screencopy_) {
        screencopy_.reset(Bind<zwlr_screencopy_manager_v1>(
            registry, name, zwlr_screencopy_manager_v1_interface, version, 3));
    } else if (interface == zwlr_foreign_toplevel_manager_v1_interface.name && !toplevelManager_) {
        AddToplevelManager(registry, name, version);
    } else if (interface == wl_output_interface.name) {
        OutputState& o = outputs_[name];
        o.screen = this;
        o.name = name;
        o.output.reset(Bind<wl_output>(registry, name, wl_output_interface, version, 3));
        wl_output_add_listener(o.output.get(), &OUTPUT_LISTENER, &o);
        Place(o);
    } else if (interface == wp_viewporter_interface.name && !viewporter_) {
        viewporter_.reset(Bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1));
    } else if (interface == zxdg_output_manager_v1_interface.name && !outputManager_) {
        outputManager_.reset(Bind<zxdg_output_manager_v1>(
            registry, name, zxdg_output_manager_v1_interface, version, 3));
        for (auto& [n, o] : outputs_)
            Place(o);
    } else if (interface == wl_seat_interface.name) {
        AddSeat(registry, name, version);
    } else if (interface == "org_kde_plasma_shell") {
        // Offered by KWin alone; nothing of it is used.
        plasmaShell_ = true;
    }
}

// Logical position and size replace what wl_output gave; the label is the name the desktop's
// service takes.
void WaylandScreen::Place(OutputState& o)
{
    static const zxdg_output_v1_listener LISTENER = {
        .logical_position =
            [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
                auto* o = static_cast<OutputState*>(data);
                o->x = x;
                o->y = y;
            },
        .logical_size =
            [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
                auto* o = static_cast<OutputState*>(data);
                o->logicalWidth = width;
                o->logicalHeight = height;
            },
        .done = [](void*, zxdg_output_v1*) {},
        .name = [](void* data, zxdg_output_v1*,
                   const char* name) { static_cast<OutputState*>(data)->label = name; },
        .description = [](void*, zxdg_output_v1*, const char*) {},
    };
    // One xdg output per output, and none until the manager is bound.
    if (!outputManager_ || o.place)
        return;
    o.place.reset(zxdg_output_manager_v1_get_xdg_output(outputManager_.get(), o.output.get()));
    zxdg_output_v1_add_listener(o.place.get(), &LISTENER, &o);
}

// Erasing a name that matches no seat or output does nothing.
void WaylandScreen::GlobalRemove(std::uint32_t name)
{
    seats_.erase(name);
    // The output we cover stays ours until a new one is chosen: our windows'
    // surfaces are closed with it.
    if (name != chosen_)
        outputs_.erase(name);
}

// std::map orders outputs by registry name, so without an output at the origin the one with the
// lowest name is chosen. With outputs 40 at (1920,0) and 41 at (0,0), 41 is chosen. reportedSize_
// is set here so that an OutputDone that finds no change sends no DisplayChange.
void WaylandScreen::ChooseOutput()
{
    // Wayland has no primary output: the one at the layout's origin is
    // where a desktop's first screen is, else the first advertised.
    chosen_ = 0;
    for (const auto& [name, o] : outputs_)
        if (o.x == 0 && o.y == 0) {
            chosen_ = name;
            break;
        }
    if (!chosen_ && !outputs_.empty())
        chosen_ = outputs_.begin()->first;
    reportedSize_ = ScreenSize();
}

const WaylandScreen::OutputState* WaylandScreen::Chosen() const
{
    const auto it = outputs_.find(chosen_);
    return it == outputs_.end() ? nullptr : &it->second;
}

// The size is the output's current mode as it appears after its transform; it is 0x0 until an
// output is chosen.
std::pair<std::int32_t, std::int32_t> WaylandScreen::ScreenSize() const
{
    const OutputState* o = Chosen();
    if (!o)
        return {0, 0};
    // Transforms 1, 3, 5 and 7 turn the output a quarter.
    if (o->transform & 1)
        return {o->height, o->width};
    return {o->width, o->height};
}

std::string WaylandScreen::Uncoverable() const
{
    // The compositor may give an output any size.
    const auto [width, height] = ScreenSize();
    const std::string output = "cannot cover the Wayland output of " + std::to_string(width) + "x" +
                               std::to_string(height) + " pixels: ";
    if (width < 1 || height < 1 || width > MAX_DISPLAY_SIZE || height > MAX_DISPLAY_SIZE)
        return output + "a display may have 1 to " + std::to_string(MAX_DISPLAY_SIZE) + " each way";
    // Computed in 64 bits so it cannot overflow; the pool's size must fit an int32_t, and the
    // check presumes one pool for all four-byte pixels. If 30000x20000 is within MAX_DISPLAY_SIZE,
    // it needs 2 400 000 000 bytes and is refused here.
    if (std::int64_t(width) * height * 4 > INT32_MAX)
        return output + "more than a pool of shared memory holds";
    return {};
}

void WaylandScreen::OutputDone(const OutputState& o)
{
    // Until one is chosen, the screen has no size to change.
    if (o.name != chosen_)
        return;
    const auto size = ScreenSize();
    // A change such as the scale alone, which leaves the pixel size as it was, sends nothing.
    if (size == reportedSize_)
        return;
    // On failure reportedSize_ keeps its old value, and Fail stops the screen.
    if (const std::string reason = Uncoverable(); !reason.empty()) {
        Fail(reason);
        return;
    }
    reportedSize_ = size;
    // Queued here and handed to the sink by Wait.
    input_.push_back({.kind = InputEvent::Kind::DisplayChange,
                      .width = size.first,
                      .height = size.second,
                      .bitsPerPixel = 32});
}

// _exit runs no destructors, so the lock files' owners are destroyed beforehand by clearing
// claims_.
void WaylandScreen::Lost()
{
    posix::Say("lost the connection to the Wayland compositor");
    // The lock files go; nothing else of ours outlives the process.
    claims_.clear();
    _exit(1);
}

void WaylandScreen::Fail(std::string_view reason)
{
    // Only the first reason is said; failed_ then stops DispatchUntil and Wait.
    if (failed_)
        return;
    failed_ = true;
    posix::Say(reason);
}

bool WaylandScreen::Answered(Answer answer)
{
    // Interrupted returns false without failing, so a termination signal ends the program without
    // a message.
    if (answer == Answer::NotGiven)
        Fail("the Wayland compositor did not answer");
    return answer == Answer::Given;
}

bool WaylandScreen::Stopping() const
{
    return failed_ || posix::TerminationSignal() != 0;
}

void WaylandScreen::Flush()
{
    // EINTR retries. EAGAIN means the socket is full, so this waits up to ANSWER_TIMEOUT_MS for
    // room. Any other error, a timeout or a hangup loses the connection. On a termination signal
    // the rest stays unsent.
    while (wl_display_flush(display_.get()) < 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            Lost();
        // The compositor reads slowly: wait until it has room for more.
        const posix::WaitResult room =
            posix::WaitFor(wl_display_get_fd(display_.get()), POLLOUT,
                           posix::MonotonicNanoseconds() + ANSWER_TIMEOUT_MS * 1'000'000);
        if (room.outcome == posix::WaitOutcome::Terminated)
            return;
        if (room.outcome == posix::WaitOutcome::TimedOut || (room.revents & (POLLHUP | POLLERR)))
            Lost();
    }
}

WaylandScreen::Answer WaylandScreen::DispatchUntil(const std::function<bool()>& done,
                                                   std::int64_t timeoutMs)
{
    wl_display* display = display_.get();
    const std::int64_t deadline = posix::MonotonicNanoseconds() + timeoutMs * 1'000'000;
    for (;;) {
        // libwayland's read sequence: prepare_read fails while queued events remain, so those are
        // dispatched first. After a successful prepare, every exit must cancel the read or
        // complete it. The deadline covers the whole call, not each poll.
        if (wl_display_dispatch_pending(display) < 0)
            Lost();
        // Checked before failed_, so an answer that arrives along with a failure still counts as
        // given.
        if (done())
            return Answer::Given;
        if (failed_)
            return Answer::NotGiven;
        if (wl_display_prepare_read(display) != 0)
            continue;
        Flush();
        const posix::WaitResult result =
            posix::WaitFor(wl_display_get_fd(display), POLLIN, deadline);
        if (result.outcome != posix::WaitOutcome::Ready) {
            wl_display_cancel_read(display);
            return result.outcome == posix::WaitOutcome::Terminated ? Answer::Interrupted
                                                                    : Answer::NotGiven;
        }
        if (wl_display_read_events(display) < 0)
            Lost();
    }
}

WaylandScreen::Answer WaylandScreen::Roundtrip()
{
    bool answered = false;
    static const wl_callback_listener LISTENER = {
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    // The sync's done event comes only after the compositor has handled every earlier request. The
    // callback is destroyed when this returns, even when no answer came.
    const Owned<wl_callback> callback(wl_display_sync(display_.get()));
    wl_callback_add_listener(callback.get(), &LISTENER, &answered);
    return DispatchUntil([&] { return answered; }, ANSWER_TIMEOUT_MS);
}

// deadline is in Now's milliseconds, multiplied by 1'000'000 for the nanosecond clock. Returns
// true after handing over input or when the deadline passes, and false on failure or a termination
// signal.
bool WaylandScreen::Wait(std::optional<std::int64_t> deadline, InputSink& sink)
{
    // Input only ever comes to a window of ours.
    if (failed_ || (!deadline && windows_.empty()))
        return false;
    wl_display* display = display_.get();
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0)
            Lost();
        // May end the process through YieldToLocker when a locker holds the session.
        ProbeLockWhenDue();
        if (failed_)
            return false;
        // Focus changes and frames are done before input is handed over, so both come in this same
        // pass.
        ReportFocus();
        CommitFrames();
        if (!input_.empty()) {
            std::vector<InputEvent> input;
            // Swapped out first: anything queued while the sink runs waits for the next call, and
            // the loop's vector is never touched by it.
            input.swap(input_);
            for (const InputEvent& e : input)
                sink.Input(e);
            Flush();
            return true;
        }
        if (deadline && posix::MonotonicNanoseconds() >= *deadline * 1'000'000) {
            Flush();
            return true;
        }
        if (wl_display_prepare_read(display) != 0)
            continue;
        Flush();
        std::optional<std::int64_t> wake = deadline;
        // Wakes at the earlier of the deadline and the lock probe. With deadline 5000 and the
        // probe due at 4200, the wait ends at 4200; with no deadline, at the probe.
        if (lockProbeDue_)
            wake = std::min(wake.value_or(*lockProbeDue_), *lockProbeDue_);
        const posix::WaitResult result =
            posix::WaitFor(wl_display_get_fd(display), POLLIN,
                           wake ? std::optional<std::int64_t>(*wake * 1'000'000) : std::nullopt);
        if (result.outcome != posix::WaitOutcome::Ready) {
            wl_display_cancel_read(display);
            if (result.outcome == posix::WaitOutcome::Terminated)
                return false;
            // A timeout loops back, where the probe runs or the deadline check returns.
            continue;
        }
        if (wl_display_read_events(display) < 0)
            Lost();
    }
}

} // namespace screen::wayland

namespace screen {

// WAYLAND_DISPLAY unset leaves libwayland's default name; the empty string kept as displayName_
// makes SessionLocked's side connection use that default too.
WaylandOpening OpenWaylandScreen()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string unreachable =
        std::string("cannot connect to the Wayland compositor \"") + (name ? name : "") + "\": ";
    // libwayland would say so itself, in a line of its own.
    if (name && *name != '/' && (!runtime || *runtime != '/'))
        return {nullptr,
                unreachable + (runtime && *runtime ? "XDG_RUNTIME_DIR is not an absolute path"
                                                   : "XDG_RUNTIME_DIR is not set"),
                true};
    // Cleared so that a stale errno is not given as the reason when connecting fails without
    // setting it.
    errno = 0;
    wayland::Display display(wl_display_connect(nullptr));
    if (!display)
        return {nullptr,
                unreachable + (errno ? std::strerror(errno) : "no compositor listens there"), true};
    auto screen = std::make_unique<wayland::WaylandScreen>(std::move(display), name ? name : "");
    switch (screen->LearnGlobals()) {
    case wayland::WaylandScreen::Answer::Given:
        break;
    case wayland::WaylandScreen::Answer::NotGiven:
        return {nullptr,
                std::string("the Wayland compositor \"") + (name ? name : "") + "\" did not answer",
                false};
    case wayland::WaylandScreen::Answer::Interrupted:
        // The program ends as the signal ends it, without a word.
        return {nullptr, {}, false};
    }
    // Missing runs first, since Uncoverable is meaningful only once an output has been chosen.
    if (const std::string missing = screen->Missing(); !missing.empty())
        return {nullptr, "the Wayland compositor offers no " + missing, true};
    if (std::string reason = screen->Uncoverable(); !reason.empty())
        return {nullptr, std::move(reason), false};
    return {std::move(screen), {}, false};
}

} // namespace screen
