#pragma once

// For tests on GNOME: a private headless GNOME Shell (mutter) in a temporary
// folder of the test's own, with its own session bus and a permissive system
// bus of its own; its screen read back through the shell's screenshots,
// input through mutter's remote desktop as a person's, and the answers the
// user would give to the desktop's questions set beforehand.

#include "platform/raster/picture.h"
#include "tests/support/ending_input.h"
#include "tests/support/process.h"
#include "tests/support/wayland_harness.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gnometest {

// The size of the shell's one virtual monitor.
inline constexpr std::int32_t WIDTH = 1024;
inline constexpr std::int32_t HEIGHT = 768;

// Whether what the harness runs is installed; empty if it is, else what is
// missing, for a test to skip with.
std::string MissingPackages();

// A headless GNOME Shell with one monitor of WIDTH x HEIGHT pixels, out of
// the Overview it starts in, with a keyboard and a pointer of the test's own.
// Nothing of it outlives this object.
class Shell {
public:
    struct Application {
        std::string id;
        std::filesystem::path executable;
    };
    // Waits until the shell has started and takes input. It knows these
    // applications, each by a desktop file of its own.
    explicit Shell(const std::vector<Application>& applications = {});
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // A client's environment: this compositor and its session bus, and the
    // shell's own home and XDG folders, where the portal writes its files.
    test::Process::Environment Environment() const;
    const std::filesystem::path& Home() const { return home_; }
    // The gnome-shell process.
    pid_t Pid() const { return shellPid_; }
    const std::filesystem::path& RuntimeDir() const { return runtimeDir_; }

    // The user's answer to "Allow Applications to Take Screenshots?", as if
    // given before: the portal asks no more.
    void SetScreenshotsAllowed(bool allowed);
    // As if never answered: the portal asks the user again.
    void ForgetScreenshotsAnswer();
    // Lets an application the shell knows keep the desktop's shortcuts, as
    // if the user had allowed it when asked: the shell remembers the answer
    // by the application's desktop file, and asks every time for a window
    // it knows none for.
    void AllowShortcutsInhibition(const std::string& appId);

    // What the monitor shows, pixels as 0x00RRGGBB, with the cursor or
    // without it.
    enum class Cursor { Hidden, Shown };
    raster::Picture Screenshot(Cursor cursor = Cursor::Hidden);
    // The title of the window that has the keyboard, empty if none has.
    std::string FocusedTitle();
    // Whether the Overview shows.
    bool OverviewActive();

    // Input, as mutter's remote desktop gives it; each returns once mutter
    // has taken it. Keys by their X keysyms, buttons by evdev's codes.
    void Key(std::uint32_t keysym, bool down);
    void Type(std::uint32_t keysym);
    void Button(std::uint32_t button, bool down);
    // Notches of the vertical wheel: towards the user when positive.
    void Wheel(int notches);
    void MoveBy(double dx, double dy);

    // The shell dies at once, as in a crash.
    void Kill();

private:
    void SetPermission(const char* table, const char* id, const std::string& app,
                       const char* answer);

    waylandtest::Folder folder_;
    std::filesystem::path home_, runtimeDir_;
    std::string display_;
    std::unique_ptr<test::Process> systemBus_;
    std::string systemBusAddress_;
    std::unique_ptr<test::Process> session_;
    // Ends every process of the session, the services its bus started with
    // them, before the session's folder goes.
    struct SessionEnd {
        pid_t group;
        std::filesystem::path documents;
        ~SessionEnd();
    };
    std::unique_ptr<SessionEnd> sessionEnd_;
    std::string sessionBusAddress_;
    pid_t shellPid_ = -1;
    struct Bus;
    std::unique_ptr<Bus> bus_;
    std::string remoteSession_;
    int shots_ = 0;
};

// A user's input through the shell's remote desktop.
class ShellInput : public test::UserInput {
public:
    explicit ShellInput(Shell& shell) : shell_(shell) {}

    void Type(test::Key key) override;
    void TypeWithAlt(test::Key key) override;
    void Click(test::Button button) override;
    void Wheel(bool away) override;
    void Move() override;
    void Hold(test::Key key, bool down) override;
    // Nothing: while a button is down, mutter keeps the pointer with the
    // surface it went down on, and a saver started then would show the
    // cursor until it is let go; buttons held from before are for the other
    // screens' tests.
    void Hold(test::Button, bool) override;

private:
    Shell& shell_;
    // Each move goes back the way the last came, so that the pointer never
    // rests at an edge, where a move would not move it.
    bool back_ = false;
};

} // namespace gnometest
