#include "tests/support/gnome_harness.h"

#include "platform/screen/dbus/bus.h"
#include "tests/support/session_bus.h"
#include "tools/preview/png_file.h"

#include <linux/input-event-codes.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace gnometest {
namespace {

using screen::dbus::Bus;
using screen::dbus::Error;
using screen::dbus::Message;

// A permissive system bus: mutter asks logind and others there, and is
// content with no answer from them as long as a bus is there to ask.
constexpr const char* SYSTEM_BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

// The only name the shell answers screenshots for, of those a test can own.
constexpr const char* SCREENSHOT_NAME = "org.gnome.Screenshot";

constexpr std::uint32_t XK_SHIFT_L = 0xFFE1;
constexpr std::uint32_t XK_ALT_L = 0xFFE9;

std::filesystem::path MakeDirectory(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

Message Call(sd_bus* bus, const char* destination, const char* path, const char* interface,
             const char* member, const char* signature, ...)
{
    Error error;
    sd_bus_message* reply = nullptr;
    va_list arguments;
    va_start(arguments, signature);
    const int r = sd_bus_call_methodv(bus, destination, path, interface, member, error.get(),
                                      &reply, signature, arguments);
    va_end(arguments);
    if (r < 0)
        throw std::runtime_error(std::string(interface) + "." + member +
                                 " failed: " + (error.IsSet() ? error.Text() : std::strerror(-r)));
    return Message(reply);
}

bool Installed(const char* path)
{
    return access(path, X_OK) == 0;
}

} // namespace

struct Shell::Bus {
    screen::dbus::Bus bus;
};

std::string MissingPackages()
{
    std::string missing;
    for (const auto& [path, package] :
         {std::pair{"/usr/bin/gnome-shell", "gnome-shell"},
          std::pair{"/usr/bin/dbus-run-session", "dbus-daemon"},
          std::pair{"/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal"},
          std::pair{"/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome"}})
        if (!Installed(path))
            missing += (missing.empty() ? "" : ", ") + std::string(package);
    return missing;
}

Shell::Shell(const std::vector<Application>& applications)
    : home_(MakeDirectory(folder_.Path() / "home")),
      runtimeDir_(MakeDirectory(folder_.Path() / "run")),
      display_("gnome-" + folder_.Path().filename().string())
{
    const std::filesystem::path& folder = folder_.Path();
    const std::filesystem::path systemSocket = folder / "system_bus";
    std::string config = SYSTEM_BUS_CONFIG;
    config.replace(config.find("@SOCKET@"), 8, systemSocket.string());
    std::ofstream(folder / "system.conf") << config;
    systemBus_ = std::make_unique<test::Process>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (folder / "system.conf").string(), "--nofork",
        "--print-address"});
    const std::optional<std::string> systemAddress = systemBus_->ReadLine();
    if (!systemAddress)
        throw std::runtime_error("the system bus did not start: " + systemBus_->Errors());
    systemBusAddress_ = *systemAddress;
    const std::string busConfig = test::SessionBusConfigOption(folder);

    // The shell knows an application by its desktop file, which it reads
    // as it starts, and only where the program it names is there.
    const std::filesystem::path desktopFiles = MakeDirectory(folder / "data/applications");
    for (const Application& a : applications)
        std::ofstream(desktopFiles / (a.id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << a.id
            << "\nExec=" << a.executable.string() << "\nNoDisplay=true\n";
    const test::Process::Environment environment{
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtimeDir_.string()},
        {"XDG_CONFIG_HOME", MakeDirectory(folder / "config").string()},
        {"XDG_DATA_HOME", MakeDirectory(folder / "data").string()},
        {"XDG_CACHE_HOME", MakeDirectory(folder / "cache").string()},
        {"XDG_STATE_HOME", MakeDirectory(folder / "state").string()},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", display_},
        {"DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress_},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"GSETTINGS_BACKEND", std::nullopt},
        {"NO_AT_BRIDGE", "1"}};
    // The user's settings, in the home the shell will have: banners of
    // notices (there is no display manager to lock the screen with, and the
    // user is root) would come and go over the desktop as they like, and
    // the desktop's own blanking must not come in the middle of a test.
    {
        test::Process settings(
            {"setsid", "dbus-run-session", busConfig, "--", "sh", "-c",
             "gsettings set org.gnome.desktop.notifications show-banners false && "
             "gsettings set org.gnome.desktop.session idle-delay 0 && "
             "gsettings set org.gnome.desktop.screensaver lock-enabled false"},
            environment);
        const std::optional<int> status = settings.WaitForExit();
        // dconf's service, which the bus started for it.
        const SessionEnd end{settings.Pid(), {}};
        if (status != 0)
            throw std::runtime_error("cannot set the shell's settings: " + settings.Errors());
    }
    // Unsafe mode lets the test ask the shell what it shows, as its own
    // tools may. In a session of its own, so that every process the session starts,
    // activated services and all, is ended with it. The session bus's
    // address and the shell's process come first on standard output.
    // WAYLAND_DISPLAY is for the services the bus activates (the portal's
    // dialogs are GTK's): the shell itself must not think itself nested.
    const std::string shell =
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"; echo $$; unset WAYLAND_DISPLAY; exec gnome-shell "
        "--headless --wayland --no-x11 --unsafe-mode --virtual-monitor " +
        std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + " --wayland-display " + display_ +
        " 2>&1";
    const std::vector<std::string> command{
        "setsid", "dbus-run-session", busConfig, "--", "sh", "-c", shell};
    // Now and then gnome-shell 43 stops halfway through starting, its log
    // silent from then on, and stays so. It starts in a second or two, and
    // once took over ninety seconds beside four builds. A start that takes
    // longer than that is ended and made anew; a shell that exits instead
    // is a failure of its own.
    constexpr int STARTS = 3;
    constexpr test::Duration START_PATIENCE{100'000};
    std::string log;
    for (int start = 1;; ++start) {
        session_ = std::make_unique<test::Process>(command, environment);
        // setsid made the session a process group of its own.
        sessionEnd_.reset(new SessionEnd{session_->Pid(), runtimeDir_ / "doc"});
        const std::optional<std::string> sessionAddress = session_->ReadLine();
        const std::optional<std::string> pid = session_->ReadLine();
        if (!sessionAddress || !pid)
            throw std::runtime_error("the session bus did not start: " + session_->Errors());
        sessionBusAddress_ = *sessionAddress;
        shellPid_ = std::stoi(*pid);
        // Its log says when it is done starting.
        log.clear();
        const bool started = test::Eventually(
            [&] {
                while (const std::optional<std::string> line =
                           session_->ReadLine(test::Duration(10))) {
                    log += *line + "\n";
                    if (line->find("GNOME Shell started at") != std::string::npos)
                        return true;
                }
                return session_->WaitForExit(test::Duration(0)).has_value();
            },
            START_PATIENCE);
        if (started && !session_->WaitForExit(test::Duration(0)))
            break;
        if (started || start == STARTS)
            throw std::runtime_error("gnome-shell did not start: " + log + session_->Errors());
        std::cerr << "gnome-shell did not start in " << START_PATIENCE.count() / 1000
                  << " s; starting it anew. What it said:\n"
                  << log;
        sessionEnd_.reset();
        session_.reset();
    }

    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        throw std::runtime_error("sd_bus_new failed");
    bus_ = std::make_unique<Bus>(Bus{screen::dbus::Bus(bus)});
    if (sd_bus_set_address(bus, sessionBusAddress_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        throw std::runtime_error("cannot connect to the session bus " + sessionBusAddress_);
    // Screenshots are for their owner alone.
    if (sd_bus_request_name(bus, SCREENSHOT_NAME, 0) < 0)
        throw std::runtime_error(std::string("cannot own ") + SCREENSHOT_NAME);

    const Message created =
        Call(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
             "org.gnome.Mutter.RemoteDesktop", "CreateSession", "");
    const char* session = nullptr;
    if (sd_bus_message_read(created.get(), "o", &session) < 0)
        throw std::runtime_error("the remote desktop gave no session");
    remoteSession_ = session;
    Call(bus, "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
         "org.gnome.Mutter.RemoteDesktop.Session", "Start", "");
    // The first event of a session may be lost; and gnome-shell 43 crashes
    // when the first window to take the focus maps before any keyboard has
    // been seen.
    Type(XK_SHIFT_L);
    MoveBy(1, 0);
    // It starts in the Overview.
    Call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
         "ssv", "org.gnome.Shell", "OverviewActive", "b", 0);
    if (!test::Eventually([&] { return !OverviewActive(); }))
        throw std::runtime_error("the Overview does not close");
}

Shell::~Shell() = default;

Shell::SessionEnd::~SessionEnd()
{
    // The document portal's file system, which would outlive the session
    // killed under it.
    if (!documents.empty())
        umount2(documents.c_str(), MNT_DETACH);
    kill(-group, SIGKILL);
    test::Eventually([&] { return kill(-group, 0) != 0 && errno == ESRCH; });
    if (!documents.empty())
        umount2(documents.c_str(), MNT_DETACH);
}

test::Process::Environment Shell::Environment() const
{
    const std::filesystem::path& folder = folder_.Path();
    return {{"WAYLAND_DISPLAY", display_},
            {"XDG_RUNTIME_DIR", runtimeDir_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBusAddress_},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress_},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (folder / "config").string()},
            {"XDG_DATA_HOME", (folder / "data").string()},
            {"XDG_CACHE_HOME", (folder / "cache").string()},
            {"XDG_STATE_HOME", (folder / "state").string()},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt}};
}

void Shell::SetScreenshotsAllowed(bool allowed)
{
    SetPermission("screenshot", "screenshot", "", allowed ? "yes" : "no");
}

void Shell::ForgetScreenshotsAnswer()
{
    Call(bus_->bus.get(), "org.freedesktop.impl.portal.PermissionStore",
         "/org/freedesktop/impl/portal/PermissionStore",
         "org.freedesktop.impl.portal.PermissionStore", "DeletePermission", "sss", "screenshot",
         "screenshot", "");
}

void Shell::AllowShortcutsInhibition(const std::string& appId)
{
    SetPermission("gnome", "shortcuts-inhibitor", appId + ".desktop", "GRANTED");
}

// The portal's permission store, as the portal itself would write an answer.
void Shell::SetPermission(const char* table, const char* id, const std::string& app,
                          const char* answer)
{
    Call(bus_->bus.get(), "org.freedesktop.impl.portal.PermissionStore",
         "/org/freedesktop/impl/portal/PermissionStore",
         "org.freedesktop.impl.portal.PermissionStore", "SetPermission", "sbssas", table, 1, id,
         app.c_str(), 1, answer);
}

raster::Picture Shell::Screenshot(Cursor cursor)
{
    const std::filesystem::path file =
        folder_.Path() / ("shot-" + std::to_string(++shots_) + ".png");
    const Message reply = Call(bus_->bus.get(), "org.gnome.Shell.Screenshot",
                               "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                               "Screenshot", "bbs", int(cursor == Cursor::Shown), 0, file.c_str());
    int success = 0;
    const char* written = nullptr;
    if (sd_bus_message_read(reply.get(), "bs", &success, &written) < 0 || !success)
        throw std::runtime_error("the shell took no screenshot");
    raster::Picture picture = preview::ReadPicture(written, WIDTH, HEIGHT);
    if (getenv("GDBG"))
        std::filesystem::copy_file(written,
                                   std::string("/tmp/gdbg/") + std::to_string(shots_) + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(written);
    return picture;
}

std::string Shell::FocusedTitle()
{
    const Message reply =
        Call(bus_->bus.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", "s",
             "global.display.focus_window ? global.display.focus_window.title : ''");
    int success = 0;
    const char* result = nullptr;
    if (sd_bus_message_read(reply.get(), "bs", &success, &result) < 0 || !success)
        throw std::runtime_error("the shell cannot say which window has the keyboard");
    // A string, as JSON: the titles the tests look for need no unquoting.
    std::string title = result;
    if (title.size() >= 2 && title.front() == '"' && title.back() == '"')
        title = title.substr(1, title.size() - 2);
    return title;
}

bool Shell::OverviewActive()
{
    Error error;
    int active = 0;
    if (sd_bus_get_property_trivial(bus_->bus.get(), "org.gnome.Shell", "/org/gnome/Shell",
                                    "org.gnome.Shell", "OverviewActive", error.get(), 'b',
                                    &active) < 0)
        throw std::runtime_error("cannot ask whether the Overview shows: " + error.Text());
    return active;
}

void Shell::Key(std::uint32_t keysym, bool down)
{
    Call(bus_->bus.get(), "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym", "ub", keysym, int(down));
}

void Shell::Type(std::uint32_t keysym)
{
    Key(keysym, true);
    Key(keysym, false);
}

void Shell::Button(std::uint32_t button, bool down)
{
    Call(bus_->bus.get(), "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton", "ib", int(button),
         int(down));
}

void Shell::Wheel(int notches)
{
    // Axis 0 is the vertical one.
    Call(bus_->bus.get(), "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerAxisDiscrete", "ui", 0u, notches);
}

void Shell::MoveBy(double dx, double dy)
{
    Call(bus_->bus.get(), "org.gnome.Mutter.RemoteDesktop", remoteSession_.c_str(),
         "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative", "dd", dx, dy);
}

void Shell::Kill()
{
    if (shellPid_ > 0)
        kill(shellPid_, SIGKILL);
}

namespace {

std::uint32_t Keysym(test::Key key)
{
    switch (key) {
    case test::Key::A:
        return 'a';
    case test::Key::Q:
        return 'q';
    case test::Key::X:
        return 'x';
    case test::Key::Escape:
        return 0xFF1B;
    case test::Key::Alt:
        return XK_ALT_L;
    case test::Key::F10:
        return 0xFFC7;
    }
    return 0;
}

std::uint32_t Code(test::Button button)
{
    switch (button) {
    case test::Button::Left:
        return BTN_LEFT;
    case test::Button::Middle:
        return BTN_MIDDLE;
    case test::Button::Right:
        return BTN_RIGHT;
    }
    return BTN_LEFT;
}

} // namespace

void ShellInput::Type(test::Key key)
{
    shell_.Type(Keysym(key));
}

void ShellInput::TypeWithAlt(test::Key key)
{
    shell_.Key(XK_ALT_L, true);
    shell_.Type(Keysym(key));
    shell_.Key(XK_ALT_L, false);
}

void ShellInput::Click(test::Button button)
{
    shell_.Button(Code(button), true);
    shell_.Button(Code(button), false);
}

void ShellInput::Wheel(bool away)
{
    shell_.Wheel(away ? -1 : 1);
}

void ShellInput::Move()
{
    const double step = back_ ? -20 : 20;
    back_ = !back_;
    shell_.MoveBy(step, step);
}

void ShellInput::Hold(test::Key key, bool down)
{
    shell_.Key(Keysym(key), down);
}

void ShellInput::Hold(test::Button, bool)
{
}

} // namespace gnometest
