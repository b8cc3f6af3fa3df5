#pragma once

// What ends the saver and what leaves it running, in one table for every
// screen the tests run it on: the in-memory screen, X11 (the probe and the
// program), Wayland, and Windows under Wine. Each harness says how a user
// types, clicks and moves there; each test says what it looks at.

#include <string>
#include <vector>

namespace test {

// The keys the table uses, by the PC keyboard's codes that window messages
// carry.
enum class Key { A = 'A', Q = 'Q', X = 'X', Escape = 0x1B, Alt = 0x12, F10 = 0x79 };
enum class Button { Left, Middle, Right };

// How a harness gives its screen a user's input. Each call returns once the
// input is on its way to the program in front.
class UserInput {
public:
    virtual ~UserInput() = default;

    // Pressed and released.
    virtual void Type(Key key) = 0;
    // Pressed and released while Alt is held.
    virtual void TypeWithAlt(Key key) = 0;
    virtual void Click(Button button) = 0;
    // One notch, away from the user or towards.
    virtual void Wheel(bool away) = 0;
    // The pointer to a place it was not at.
    virtual void Move() = 0;
    // Held down, or let go; for what is already down when the saver starts.
    virtual void Hold(Key key, bool down) = 0;
    virtual void Hold(Button button, bool down) = 0;
};

struct InputCase {
    const char* name;
    void (*give)(UserInput& input);
    // The window messages it makes, as the X11 probe prints them, without
    // the pointer's coordinates.
    std::vector<std::string> messages;
};

// Each ends the saver at once, with status 0.
inline const InputCase ENDING_INPUT[] = {
    {"a key", [](UserInput& in) { in.Type(Key::Q); }, {"keydown 0x51"}},
    {"Escape", [](UserInput& in) { in.Type(Key::Escape); }, {"keydown 0x1B"}},
    {"left click", [](UserInput& in) { in.Click(Button::Left); }, {"lbuttondown"}},
    {"right click", [](UserInput& in) { in.Click(Button::Right); }, {"rbuttondown"}},
};

// None of these ends it, nor do all of them one after another, in this
// order: three moves are allowed, and nothing else moves the pointer.
inline const InputCase LASTING_INPUT[] = {
    {"Alt", [](UserInput& in) { in.Type(Key::Alt); }, {"syskeydown 0x12", "syskeyup 0x12"}},
    {"Alt with a key",
     [](UserInput& in) { in.TypeWithAlt(Key::A); },
     {"syskeydown 0x12", "syskeydown 0x41", "syskeyup 0x41", "syskeyup 0x12"}},
    {"F10", [](UserInput& in) { in.Type(Key::F10); }, {"syskeydown 0x79", "syskeyup 0x79"}},
    {"middle click", [](UserInput& in) { in.Click(Button::Middle); }, {"mbuttondown", "mbuttonup"}},
    {"wheel away", [](UserInput& in) { in.Wheel(true); }, {"wheel 120"}},
    {"wheel towards", [](UserInput& in) { in.Wheel(false); }, {"wheel -120"}},
    {"three moves",
     [](UserInput& in) {
         for (int i = 0; i < 3; ++i)
             in.Move();
     },
     {"move", "move", "move"}},
};

// After the three moves above, this one ends it.
inline const InputCase FOURTH_MOVE{"a fourth move", [](UserInput& in) { in.Move(); }, {"move"}};

// What is held down before the saver starts and let go while it runs: the
// release alone is no press, so it leaves the saver running.
struct HeldCase {
    const char* name;
    void (*hold)(UserInput& input, bool down);
    std::vector<std::string> messages;
};

inline const HeldCase HELD_AT_START[] = {
    {"a key held from before it started",
     [](UserInput& in, bool down) { in.Hold(Key::X, down); },
     {"keyup 0x58"}},
    {"the left button held from before it started",
     [](UserInput& in, bool down) { in.Hold(Button::Left, down); },
     {"lbuttonup"}},
    {"the right button held from before it started",
     [](UserInput& in, bool down) { in.Hold(Button::Right, down); },
     {"rbuttonup"}},
};

} // namespace test
