// The screen's input into messages: keys to the focus, mouse messages to
// the window under the pointer, with key-state flags and double clicks.

#include "platform/winapi/window_system.h"

#include <cstdlib>

namespace winapi {
namespace {

// Pixels the second click may stray from the first on each axis, inclusive: a down at (10, 10)
// pairs with one at (12, 8) but not with one at (13, 10).
constexpr int DOUBLE_CLICK_DISTANCE = 2;

} // namespace

void WindowSystem::DeliverInput()
{
    // The batch is taken out before any message goes. SetFocusTo runs window procedures mid-loop,
    // so the loop never walks a vector that changes under it, and anything that reaches input_
    // meanwhile waits for the next call.
    std::vector<InputEvent> events;
    events.swap(input_);
    for (const InputEvent& e : events) {
        switch (e.kind) {
        case InputEvent::Kind::KeyDown:
        case InputEvent::Kind::KeyUp:
            DeliverKey(e);
            break;
        case InputEvent::Kind::FocusLost:
            SetFocusTo(nullptr);
            break;
        case InputEvent::Kind::FocusGained:
            // Regaining the screen's focus hands it back to the active window, unless some window
            // already holds it.
            if (active && !focus)
                SetFocusTo(active);
            break;
        case InputEvent::Kind::DisplayChange:
            // Every window of ours is a top-level one.
            for (const auto& [handle, w] : windows_)
                Post({handle,
                      WM_DISPLAYCHANGE,
                      WPARAM(e.bitsPerPixel),
                      MAKELPARAM(e.width, e.height),
                      Time(),
                      {}});
            break;
        case InputEvent::Kind::Close:
            for (const auto& [handle, w] : windows_)
                Post({handle, WM_CLOSE, 0, 0, Time(), {}});
            break;
        default:
            DeliverMouse(e);
            break;
        }
    }
}

void WindowSystem::DeliverKey(const InputEvent& e)
{
    const bool down = e.kind == InputEvent::Kind::KeyDown;
    const bool system = e.alt || e.keyCode == VK_F10;
    // The key's state is recorded before the target check, so a key pressed while no window could
    // take it still counts as down when it repeats or comes up.
    const bool wasDown = keysDown_[e.keyCode];
    keysDown_[e.keyCode] = down;
    const HWND target = focus ? focus : active;
    if (!target)
        return;
    // A repeat count of one, and the flags in the high word.
    WORD flags = 0;
    if (e.alt)
        flags |= KF_ALTDOWN;
    // A key-up always carries KF_REPEAT with KF_UP. A key-down carries it when no key-up came
    // since, as with a held key's second KeyDown.
    if (wasDown || !down)
        flags |= KF_REPEAT;
    if (!down)
        flags |= KF_UP;
    const UINT message =
        down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    Post({target, message, WPARAM(e.keyCode), MAKELPARAM(1, flags), Time(), {}});
}

void WindowSystem::DeliverMouse(const InputEvent& e)
{
    static constexpr WPARAM BUTTON_FLAGS[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
    static constexpr UINT DOWN_MESSAGES[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    // e.button indexes both tables, so index 1 gives MK_MBUTTON and WM_MBUTTONDOWN.
    const int button = int(e.button);
    const std::int64_t now = screen_->Now();
    const POINT at{e.x, e.y};

    if (e.kind == InputEvent::Kind::Wheel) {
        // The wheel goes to the focus window, not the one under the pointer. The low word holds
        // the buttons and the high word holds notches times WHEEL_DELTA (-1 notch gives -120),
        // with screen coordinates rather than client ones.
        if (focus)
            Post({focus, WM_MOUSEWHEEL, MAKEWPARAM(buttons_, e.wheelNotches * WHEEL_DELTA),
                  MAKELPARAM(e.x, e.y), DWORD(now), at});
        return;
    }
    UINT message = WM_MOUSEMOVE;
    bool doubleClick = false;
    if (e.kind == InputEvent::Kind::ButtonDown) {
        buttons_ |= BUTTON_FLAGS[button];
        // A down that completed a double click cannot start another, so a third quick click is a
        // plain down and a fourth pairs with it.
        doubleClick = !lastWasDoubleClick_ && button == lastDownButton_ &&
                      now - lastDownTime_ <= DOUBLE_CLICK_TIME &&
                      std::abs(e.x - lastDownAt_.x) <= DOUBLE_CLICK_DISTANCE &&
                      std::abs(e.y - lastDownAt_.y) <= DOUBLE_CLICK_DISTANCE;
        lastWasDoubleClick_ = doubleClick;
        lastDownButton_ = button;
        lastDownTime_ = now;
        lastDownAt_ = at;
        message = DOWN_MESSAGES[button];
    } else if (e.kind == InputEvent::Kind::ButtonUp) {
        buttons_ &= ~BUTTON_FLAGS[button];
        // Each up message is one above its down: WM_LBUTTONDOWN 0x0201 gives WM_LBUTTONUP 0x0202.
        message = DOWN_MESSAGES[button] + 1;
    }
    // Button state and double-click history change even when no window lies under the pointer, and
    // then no message goes.
    Window* w = WindowAt(e.x, e.y);
    if (!w)
        return;
    // Only a class that asks for double clicks gets them; any other sees two
    // button-downs.
    if (doubleClick && (w->windowClass->style & CS_DBLCLKS))
        message += 2;
    Post({w->handle, message, buttons_, MAKELPARAM(e.x - w->rect.left, e.y - w->rect.top),
          DWORD(now), at});
}

} // namespace winapi
