#pragma once

// For tests on KDE Plasma's compositor: a private headless KWin in a
// temporary folder of the test's own, with its own session bus; a wallpaper
// shown on it; its screen read back through its screenshot service; keys and
// a pointer through its fake input. The test's own programs are granted
// both, and the saver the screenshots where the test says so, by .desktop
// files, as KWin asks.

#include "platform/raster/picture.h"
#include "tests/support/ending_input.h"
#include "tests/support/process.h"
#include "tests/support/wayland_harness.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kwintest {

// The size of KWin's one output.
inline constexpr std::int32_t WIDTH = 1024;
inline constexpr std::int32_t HEIGHT = 768;

// Why KWin cannot run here (a package that is missing), empty if it can.
std::string Unavailable();

class KWin {
public:
    // Waits until KWin shows the wallpaper. The program at `granted`, if
    // any, may take KWin's screenshots.
    KWin(const raster::Picture& wallpaper, const std::filesystem::path& granted);
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;
    ~KWin();

    const waylandtest::Socket& Where() const { return socket_; }
    // A client's environment: this compositor, its session bus, no X server.
    test::Process::Environment Environment() const;

    // What the output shows, or the part of it in area, pixels as
    // 0x00RRGGBB, with the cursor or without it.
    enum class Cursor { Hidden, Shown };
    raster::Picture Screenshot(Cursor cursor = Cursor::Hidden) const;
    raster::Picture Screenshot(const raster::Rect& area, Cursor cursor = Cursor::Hidden) const;

    // Input on KWin's seat, by evdev's codes; each returns once KWin has
    // handled it.
    void Key(std::uint32_t code, bool down) const;
    void Button(std::uint32_t code, bool down) const;
    // Notches of the wheel: towards the user when positive, as Wayland
    // counts them.
    void Wheel(int notches) const;
    void MoveTo(int x, int y) const;

    // KWin dies at once, as in a crash.
    void Kill();
    // KWin's process, for its figures.
    pid_t Pid() const { return pid_; }

private:
    struct Connection;

    waylandtest::Folder folder_;
    waylandtest::Socket socket_;
    std::string bus_;
    pid_t pid_ = -1;
    std::unique_ptr<test::Process> session_;
    std::unique_ptr<Connection> connection_;
};

// A session bus of the test's own, apart from KWin's: where the saver looks
// for KWin's screenshot service and finds none, or one under its name that
// fails it.
class SessionBus {
public:
    enum class Screenshots {
        Missing,
        // Takes calls and never answers them.
        Silent,
        // Describes a picture larger than any screen, and sends nothing.
        Oversized,
        // Describes the output's picture and sends one row of it.
        CutShort,
    };
    explicit SessionBus(Screenshots screenshots);
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus();

    const std::string& Address() const { return address_; }
    // Whether a call has come to the service.
    bool Called() const;

private:
    struct Service;

    waylandtest::Folder folder_;
    std::unique_ptr<test::Process> daemon_;
    std::string address_;
    std::unique_ptr<Service> service_;
};

// A user's input on KWin's seat.
class SeatInput : public test::UserInput {
public:
    explicit SeatInput(const KWin& kwin) : kwin_(kwin) {}

    void Type(test::Key key) override;
    void TypeWithAlt(test::Key key) override;
    void Click(test::Button button) override;
    void Wheel(bool away) override;
    void Move() override;
    void Hold(test::Key key, bool down) override;
    void Hold(test::Button button, bool down) override;

private:
    const KWin& kwin_;
    int x_ = WIDTH / 3;
};

} // namespace kwintest
