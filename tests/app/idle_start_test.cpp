// The blinkorb program started by the session's idle timer, with the very
// command lines the README gives: on X11 by xss-lock from the X server's own
// timer (xset s), on sway and on KDE Plasma's KWin by swayidle. Each round the saver comes after
// the idle second, a key ends it with status 0, and the next idle second brings it back.

// Before any X header: X.h defines None, a name gtest uses.
#include <gtest/gtest.h>

#include "tests/support/figure_search.h"
#include "tests/support/kwin_harness.h"
#include "tests/support/pictures.h"
#include "tests/support/wayland_harness.h"
#include "tests/support/x11_harness.h"

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::Duration;
using test::Eventually;
using test::Process;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 2;

// What the shell around the saver prints once it has ended: the launchers
// reap the saver themselves, so only a shell between them tells its status.
constexpr char ENDED[] = "blinkorb ended with status ";
const std::string ENDED_WITH_0 = std::string(ENDED) + "0";
const std::string AND_SAY_HOW_IT_ENDED = std::string("; echo \"") + ENDED + "$?\"";

// Whether the screen comes to show one figure of a run that started after
// since: ticks are 10 ms apart and never early, so the search ends a little
// past the time elapsed.
bool SaverShows(const std::function<raster::Picture()>& screenshot, const raster::Picture& desktop,
                Clock::time_point since)
{
    return Eventually([&] {
        const auto elapsed = std::chrono::duration_cast<Duration>(Clock::now() - since);
        return test::FindTick(screenshot(), desktop, int(elapsed.count() / 9) + 2).has_value();
    });
}

// Runs a tool to its end; throws with its errors unless it succeeds.
void RunToTheEnd(const std::vector<std::string>& argv, const Process::Environment& environment)
{
    Process process(argv, environment);
    if (process.WaitForExit() != 0)
        throw std::runtime_error(argv.front() + " failed: " + process.Errors());
}

// A system bus of the test's own with a login manager on it, as a desktop
// session has: xss-lock follows the session's lock and idle hints through
// logind, and aborts as it starts the saver where it found none.
class LoginManager {
public:
    LoginManager()
    {
        // Open to all, as a session bus is: the test's programs are all
        // root.
        const std::filesystem::path config = folder_.Path() / "bus.conf";
        std::ofstream(config) << "<busconfig>\n"
                              << "  <type>system</type>\n"
                              << "  <listen>unix:dir=" << folder_.Path().string() << "</listen>\n"
                              << "  <auth>EXTERNAL</auth>\n"
                              << "  <policy context=\"default\">\n"
                              << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              << "    <allow eavesdrop=\"true\"/>\n"
                              << "    <allow own=\"*\"/>\n"
                              << "  </policy>\n"
                              << "</busconfig>\n";
        bus_ = std::make_unique<Process>(std::vector<std::string>{
            "dbus-daemon", "--nofork", "--config-file=" + config.string(), "--print-address=1"});
        const std::optional<std::string> address = bus_->ReadLine();
        if (!address)
            throw std::runtime_error("dbus-daemon did not start: " + bus_->Errors());
        address_ = *address;

        // Debian's own Python, where apt installs python3-dbusmock.
        manager_ =
            std::make_unique<Process>(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock",
                                                               "--system", "--template", "logind"},
                                      Environment());
        RunToTheEnd({"gdbus", "wait", "--system", "--timeout",
                     std::to_string(test::PATIENCE.count() / 1000), "org.freedesktop.login1"},
                    Environment());
        // One session, which every process is in, as logind answers a
        // program run in the user's session.
        CallMock({"AddSession", "c1", "seat0", "0", "root", "true"});
        CallMock({"AddMethod", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                  "ret = '/org/freedesktop/login1/session/c1'"});
    }

    Process::Environment Environment() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }

private:
    // Calls a method of dbusmock's own on the login manager: its name, then
    // its arguments.
    void CallMock(std::vector<std::string> call) const
    {
        call.front() = "org.freedesktop.DBus.Mock." + call.front();
        call.insert(call.begin(), {"gdbus", "call", "--system", "--dest", "org.freedesktop.login1",
                                   "--object-path", "/org/freedesktop/login1", "--method"});
        RunToTheEnd(call, Environment());
    }

    waylandtest::Folder folder_;
    std::unique_ptr<Process> bus_;
    std::string address_;
    std::unique_ptr<Process> manager_;
};

// Xvfb draws the cursor into the screen's pixels, and while xss-lock's
// saver is on, a copy of the screen takes the cursor along (a display's
// hardware cursor is in no copy). An invisible cursor over the root, so that
// the screen shows the desktop alone when one run ends and the next starts.
void HideRootCursor(const x11test::Client& client)
{
    ::Display* display = client.Get();
    const Pixmap empty = XCreatePixmap(display, client.Root(), 1, 1, 1);
    XColor black{};
    const ::Cursor invisible = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
    XDefineCursor(display, client.Root(), invisible);
    XFreeCursor(display, invisible);
    XFreePixmap(display, empty);
    XSync(display, False);
}

// Whether a program has registered as the server's screen saver, which
// marks the root with the saver's id (MIT-SCREEN-SAVER).
bool RegisteredSaver(const x11test::Client& client)
{
    const Atom id = XInternAtom(client.Get(), "_MIT_SCREEN_SAVER_ID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(client.Get(), client.Root(), id, 0, 1, False, AnyPropertyType, &type,
                       &format, &items, &after, &data);
    XFree(data);
    return type != None;
}

TEST(IdleStartTest, XssLockStartsItWhenTheServersTimerRunsOut)
{
    constexpr std::int32_t WIDTH = 320, HEIGHT = 240;
    const raster::Picture desktop = test::Pattern(WIDTH, HEIGHT);
    x11test::Server server(WIDTH, HEIGHT);
    x11test::Client client(server.Name());
    client.SetDesktop(desktop);
    HideRootCursor(client);
    const LoginManager login;
    Process::Environment environment = login.Environment();
    environment["DISPLAY"] = server.Name();
    environment["WAYLAND_DISPLAY"] = std::nullopt;

    auto since = Clock::now();
    Process launcher({"xss-lock", "--", "sh", "-c", "\"$0\"" + AND_SAY_HOW_IT_ENDED, BLINKORB},
                     environment);
    // The timer is set once xss-lock has registered as the server's saver:
    // a saver that came on before would not be told to it.
    ASSERT_TRUE(Eventually([&] { return RegisteredSaver(client); })) << launcher.Errors();
    RunToTheEnd({"xset", "s", "1"}, environment);
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SaverShows([&] { return client.Screenshot(); }, desktop, since))
            << "no figure of a run on the screen; " << launcher.Errors();
        since = Clock::now();
        client.Type(XK_Escape);
        ASSERT_TRUE(launcher.WaitForLine(ENDED_WITH_0)) << launcher.Errors();
    }
    EXPECT_EQ(launcher.Errors().find("blinkorb:"), std::string::npos) << launcher.Errors();
}

TEST(IdleStartTest, SwayidleStartsItWhenSwayIsIdle)
{
    const raster::Picture wallpaper = test::Pattern(waylandtest::WIDTH, waylandtest::HEIGHT);
    const waylandtest::Sway sway(wallpaper);

    auto since = Clock::now();
    Process launcher({"swayidle", "-w", "timeout", "1", BLINKORB + AND_SAY_HOW_IT_ENDED},
                     sway.Environment());
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SaverShows([&] { return sway.Screenshot(); }, wallpaper, since))
            << "no figure of a run on the screen; " << launcher.Errors();
        since = Clock::now();
        sway.Type("Escape");
        ASSERT_TRUE(launcher.WaitForLine(ENDED_WITH_0)) << launcher.Errors();
    }
    EXPECT_EQ(launcher.Errors().find("blinkorb:"), std::string::npos) << launcher.Errors();
}

TEST(IdleStartTest, SwayidleStartsItWhenKWinIsIdle)
{
    if (const std::string why = kwintest::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    // KWin lends its screenshots to the program at the path it was granted
    // to, which swayidle's shell runs as its own process.
    const std::filesystem::path saver = std::filesystem::canonical(BLINKORB);
    const raster::Picture wallpaper = test::Pattern(kwintest::WIDTH, kwintest::HEIGHT);
    const kwintest::KWin kwin(wallpaper, saver);

    auto since = Clock::now();
    Process launcher({"swayidle", "-w", "timeout", "1", saver.string() + AND_SAY_HOW_IT_ENDED},
                     kwin.Environment());
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SaverShows([&] { return kwin.Screenshot(); }, wallpaper, since))
            << "no figure of a run on the screen; " << launcher.Errors();
        since = Clock::now();
        kwintest::SeatInput(kwin).Type(test::Key::Escape);
        ASSERT_TRUE(launcher.WaitForLine(ENDED_WITH_0)) << launcher.Errors();
    }
    EXPECT_EQ(launcher.Errors().find("blinkorb:"), std::string::npos) << launcher.Errors();
}

} // namespace
