/*
 * Runs a private kwin_wayland in a temporary folder and drives it as a user would. The constructor
 * grants the test's own executable KWin's fake input and ScreenShot2 interfaces through desktop
 * files, starts KWin with a virtual backend under dbus-run-session, and polls until its session
 * bus, pid and Wayland socket exist and the screenshot service answers. Only then does Connection
 * join as a Wayland client, putting the wallpaper on the background layer and its own cursor on
 * the pointer. Input goes through the fake input protocol, and screenshots come back as raw pixels
 * over a pipe from CaptureArea. SessionBus is a separate plain dbus-daemon, optionally with a
 * Service that takes KWin's bus name and answers screenshot calls in a chosen way; SeatInput turns
 * the test's keys and buttons into evdev codes for KWin.
 */
#include "tests/support/kwin_harness.h"

#include "fake-input-client.h"
#include "tests/support/session_bus.h"
#include "wlr-layer-shell-unstable-v1-client.h"

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace kwintest {
namespace {

// Unavailable checks that this file exists, and the constructor runs a copy of it, never the file
// itself.
constexpr const char* KWIN = "/usr/bin/kwin_wayland";
// Passed to KWin's --socket; clients find the socket at the run folder joined with this name.
constexpr const char* SOCKET_NAME = "kwin-test";
// The screenshot service's answer says the session is ready for clients.
constexpr const char* SCREENSHOT_SERVICE = "org.kde.KWin";
constexpr const char* SCREENSHOT_PATH = "/org/kde/KWin/ScreenShot2";
constexpr const char* SCREENSHOT_INTERFACE = "org.kde.KWin.ScreenShot2";
// The wallpaper's cursor: a square of a colour of its own.
constexpr std::int32_t CURSOR_SIZE = 16;
// Connection sets the cursor with hotspot 0,0, so a screenshot with the cursor shown has a 16 by
// 16 square of this colour whose top-left corner is at the pointer.
constexpr std::uint32_t CURSOR_COLOUR = 0xFF00FF;

// Creates the folder and any missing parents, then sets only the last folder to owner-only access
// (0700), so it can serve as XDG_RUNTIME_DIR; the parents keep their default mode.
std::filesystem::path MakeDirectory(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Gives an empty string when the file is missing or unreadable. The start-up loop depends on this,
// because it reads the pid and bus files before the script has written them.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A grant of KWin's: what the program at `executable` may use of what KWin
// keeps to the programs it knows.
void Grant(const std::filesystem::path& applications, const std::string& name,
           const std::filesystem::path& executable, const std::string& grants)
{
    // Writes <name>.desktop into the applications folder; `grants` goes in as extra lines of the
    // entry, for example the interfaces the executable may use.
    std::ofstream(applications / (name + ".desktop")) << "[Desktop Entry]\n"
                                                      << "Type=Application\n"
                                                      << "Name=" << name << "\n"
                                                      << "NoDisplay=true\n"
                                                      << "Exec=" << executable.string() << "\n"
                                                      << grants << "\n";
}

// Flushes anything still queued before closing the connection and dropping the reference.
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

// Throws only when sd-bus cannot allocate a connection. A bus that cannot be reached yet gives
// null instead, so callers can poll. Bus-client mode is needed to talk to a bus daemon rather than
// straight to a peer.
Bus OpenBus(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        throw std::runtime_error("sd_bus_new failed");
    Bus owned(bus);
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0)
        return nullptr;
    return owned;
}

// Whether KWin's screenshot service answers on the bus.
bool ScreenshotsAnswer(const std::string& address)
{
    // A fresh connection for each check. Any failure reads as "not yet", so the start-up loop
    // keeps trying.
    const Bus bus = OpenBus(address);
    if (!bus)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t version = 0;
    const int r =
        sd_bus_get_property_trivial(bus.get(), SCREENSHOT_SERVICE, SCREENSHOT_PATH,
                                    SCREENSHOT_INTERFACE, "Version", &error, 'u', &version);
    sd_bus_error_free(&error);
    // A Version of 0 also counts as not ready.
    return r >= 0 && version > 0;
}

// A unique_ptr whose deleter is a plain function, such as wl_display_disconnect.
template <typename Proxy> using Owned = std::unique_ptr<Proxy, void (*)(Proxy*)>;

// A buffer of the picture's pixels, shared with the compositor.
wl_buffer* NewBuffer(wl_shm* shm, const raster::Picture& picture)
{
    // Four bytes per pixel; a 1024 by 768 picture needs 3,145,728 bytes.
    const std::int32_t width = picture.Width(), height = picture.Height();
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int fd = memfd_create("blinkorb-test-picture", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
        throw std::runtime_error("no memory to share with KWin");
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        throw std::runtime_error("no memory to share with KWin");
    }
    // Fills the memory row by row with no padding, so the stride is width * 4, as the buffer below
    // declares.
    auto* row = static_cast<std::uint32_t*>(pixels);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            *row++ = picture.At(x, y);
    // The mapping is needed only for this copy. The pool made from the fd is what KWin reads the
    // pixels from.
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, std::int32_t(size));
    close(fd);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    // Under Wayland's rules, a buffer stays valid after the pool it came from is destroyed.
    wl_shm_pool_destroy(pool);
    return buffer;
}

} // namespace

// Empty means both programs are present; otherwise the message names the package to install. KWin
// only has to exist, while dbus-run-session must be executable.
std::string Unavailable()
{
    if (!std::filesystem::exists(KWIN))
        return "kwin_wayland is not installed (package kwin-wayland)";
    if (access("/usr/bin/dbus-run-session", X_OK) != 0)
        return "dbus-run-session is not installed (package dbus-daemon)";
    return {};
}

// The test's own client of KWin: the wallpaper, on the background layer,
// and the fake input device.
struct KWin::Connection {
    // Binds each global it needs in one roundtrip, then fails early: without the layer shell there
    // is no wallpaper, and without fake input there is no way to give input. It authenticates
    // before any input is sent, and a cursor is set up only when a seat exists.
    explicit Connection(const waylandtest::Socket& socket)
        : display(wl_display_connect((socket.runtimeDir / socket.name).c_str()),
                  wl_display_disconnect)
    {
        if (!display)
            throw std::runtime_error("cannot connect to KWin");
        registry = wl_display_get_registry(display.get());
        // Only the first seat is bound, and fake input is bound at version 4 only when KWin offers
        // at least that version.
        static const wl_registry_listener LISTENER{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                auto* c = static_cast<Connection*>(data);
                const std::string_view i = interface;
                if (i == wl_compositor_interface.name)
                    c->compositor = static_cast<wl_compositor*>(
                        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
                else if (i == wl_shm_interface.name)
                    c->shm = static_cast<wl_shm*>(
                        wl_registry_bind(registry, name, &wl_shm_interface, 1));
                else if (i == zwlr_layer_shell_v1_interface.name)
                    c->layerShell = static_cast<zwlr_layer_shell_v1*>(
                        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
                else if (i == wl_seat_interface.name && !c->seat)
                    c->seat = static_cast<wl_seat*>(
                        wl_registry_bind(registry, name, &wl_seat_interface, 1));
                else if (i == org_kde_kwin_fake_input_interface.name && version >= 4)
                    c->input = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry, &LISTENER, this);
        // Every global has been announced by the time this roundtrip returns.
        Roundtrip();
        if (!compositor || !shm || !layerShell)
            throw std::runtime_error("KWin offers no layer shell");
        if (!input)
            throw std::runtime_error("KWin does not grant the test its fake input");
        org_kde_kwin_fake_input_authenticate(input, "blinkorb tests", "a user's input");
        if (seat)
            FollowPointer();
    }

    // Shows a cursor of its own over the wallpaper, as a desktop does: KWin
    // keeps the last cursor shown for a surface whose client never sets one.
    void FollowPointer()
    {
        // The cursor surface gets its buffer before any enter event arrives, so set_cursor always
        // points at a surface with content.
        cursorSurface = wl_compositor_create_surface(compositor);
        cursorBuffer = NewBuffer(shm, raster::Picture(CURSOR_SIZE, CURSOR_SIZE, CURSOR_COLOUR));
        wl_surface_attach(cursorSurface, cursorBuffer, 0, 0);
        wl_surface_damage_buffer(cursorSurface, 0, 0, CURSOR_SIZE, CURSOR_SIZE);
        wl_surface_commit(cursorSurface);
        static const wl_seat_listener SEAT{
            [](void* data, wl_seat* seat, std::uint32_t capabilities) {
                auto* c = static_cast<Connection*>(data);
                // KWin may send capabilities more than once; the pointer and its listener are made
                // only the first time.
                if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) || c->pointer)
                    return;
                // Of the version bound: nothing of later ones comes.
                static const wl_pointer_listener POINTER{
                    .enter =
                        [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface*,
                           wl_fixed_t, wl_fixed_t) {
                            // Hotspot 0,0: the square's top-left corner is where the pointer is.
                            wl_pointer_set_cursor(pointer, serial,
                                                  static_cast<Connection*>(data)->cursorSurface, 0,
                                                  0);
                        },
                    .leave = [](void*, wl_pointer*, std::uint32_t, wl_surface*) {},
                    .motion = [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {},
                    .button = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                                 std::uint32_t) {},
                    .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
                    .frame = nullptr,
                    .axis_source = nullptr,
                    .axis_stop = nullptr,
                    .axis_discrete = nullptr,
                    .axis_value120 = nullptr,
                };
                c->pointer = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(c->pointer, &POINTER, c);
            },
            [](void*, wl_seat*, const char*) {}};
        wl_seat_add_listener(seat, &SEAT, this);
        // Lets the seat's capabilities arrive, so the pointer exists before the constructor
        // returns.
        Roundtrip();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Destroys each object before the global it came from, with the registry last. The display
    // member is declared first, so it disconnects after all of these are gone.
    ~Connection()
    {
        if (wallpaperBuffer)
            wl_buffer_destroy(wallpaperBuffer);
        if (pointer)
            wl_pointer_destroy(pointer);
        if (cursorSurface)
            wl_surface_destroy(cursorSurface);
        if (cursorBuffer)
            wl_buffer_destroy(cursorBuffer);
        if (seat)
            wl_seat_destroy(seat);
        if (layer)
            zwlr_layer_surface_v1_destroy(layer);
        if (surface)
            wl_surface_destroy(surface);
        if (input)
            org_kde_kwin_fake_input_destroy(input);
        if (layerShell)
            zwlr_layer_shell_v1_destroy(layerShell);
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        wl_registry_destroy(registry);
    }

    // Returns once KWin has handled every request sent so far. Each input method uses it so that
    // it returns only after KWin has taken the input.
    void Roundtrip() const
    {
        if (wl_display_roundtrip(display.get()) < 0)
            throw std::runtime_error("lost the connection to KWin");
    }

    // Shows the picture under every window, as a desktop's wallpaper.
    void ShowWallpaper(const raster::Picture& picture)
    {
        const std::int32_t width = picture.Width(), height = picture.Height();
        wallpaperBuffer = NewBuffer(shm, picture);

        // Acknowledging the configure is what lets the surface take a buffer; the flag tells the
        // loop below to stop.
        static const zwlr_layer_surface_v1_listener LISTENER{
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t,
               std::uint32_t) {
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                *static_cast<bool*>(data) = true;
            },
            [](void*, zwlr_layer_surface_v1*) {}};
        surface = wl_compositor_create_surface(compositor);
        layer = zwlr_layer_shell_v1_get_layer_surface(
            layerShell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wallpaper");
        bool configured = false;
        zwlr_layer_surface_v1_add_listener(layer, &LISTENER, &configured);
        zwlr_layer_surface_v1_set_size(layer, std::uint32_t(width), std::uint32_t(height));
        zwlr_layer_surface_v1_set_anchor(layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
        // The first commit has no buffer, as the layer shell requires; KWin answers it with the
        // configure the loop waits for.
        wl_surface_commit(surface);
        while (!configured)
            Roundtrip();
        wl_surface_attach(surface, wallpaperBuffer, 0, 0);
        wl_surface_damage_buffer(surface, 0, 0, width, height);
        wl_surface_commit(surface);
        // KWin has the wallpaper's buffer before the caller takes its first screenshot.
        Roundtrip();
    }

    // Declared first so it is destroyed last, after the destructor has released every object made
    // on it.
    Owned<wl_display> display;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    org_kde_kwin_fake_input* input = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_buffer* wallpaperBuffer = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_surface* cursorSurface = nullptr;
    wl_buffer* cursorBuffer = nullptr;
};

KWin::KWin(const raster::Picture& wallpaper, const std::filesystem::path& granted)
{
    const std::filesystem::path& folder = folder_.Path();
    // The run folder is both KWin's XDG_RUNTIME_DIR and where its Wayland socket appears.
    socket_ = {SOCKET_NAME, MakeDirectory(folder / "run")};
    const std::filesystem::path applications = MakeDirectory(folder / "data" / "applications");
    MakeDirectory(folder / "home");
    MakeDirectory(folder / "config");
    MakeDirectory(folder / "cache");
    // Written before KWin starts: it takes a while to see a new one.
    Grant(applications, "blinkorb-test", std::filesystem::read_symlink("/proc/self/exe"),
          "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"
          "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2");
    // A second program may take screenshots but gets no fake input.
    if (!granted.empty())
        Grant(applications, "blinkorb", granted,
              "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2");
    // The installed binary carries a file capability that this machine
    // refuses to honour; a plain copy runs.
    const std::filesystem::path kwin = folder / "kwin_wayland";
    std::filesystem::copy_file(KWIN, kwin);
    const std::filesystem::path busFile = folder / "bus", pidFile = folder / "pid";
    // `exec` keeps the shell's pid, so the pid file holds KWin's own pid, which Kill and the
    // destructor signal. printf writes the bus address with no newline, so ReadFile returns
    // exactly the address.
    const std::string script = "echo $$ >'" + pidFile.string() +
                               "'; printf %s \"$DBUS_SESSION_BUS_ADDRESS\" >'" + busFile.string() +
                               "'; exec '" + kwin.string() + "' --virtual --width " +
                               std::to_string(WIDTH) + " --height " + std::to_string(HEIGHT) +
                               " --no-lockscreen --socket " + SOCKET_NAME;
    // HOME and every XDG folder point into the test's folder. The display, session and bus
    // variables are given no value, so KWin's display and bus come only from the script and its
    // flags.
    session_ = std::make_unique<test::Process>(
        std::vector<std::string>{"dbus-run-session", test::SessionBusConfigOption(folder), "--",
                                 "sh", "-c", script},
        test::Process::Environment{{"HOME", (folder / "home").string()},
                                   {"XDG_RUNTIME_DIR", socket_.runtimeDir.string()},
                                   {"XDG_DATA_HOME", (folder / "data").string()},
                                   {"XDG_CONFIG_HOME", (folder / "config").string()},
                                   {"XDG_CACHE_HOME", (folder / "cache").string()},
                                   {"XDG_SESSION_TYPE", std::nullopt},
                                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                   {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"WAYLAND_SOCKET", std::nullopt}});
    // A zero wait only checks whether the session has ended; it does not block.
    const auto ended = [&] { return session_->WaitForExit(test::Duration(0)).has_value(); };
    // Each try rereads both files, because either may still be empty. Start-up counts as done only
    // once the socket exists and the screenshot service answers. The second check of ended()
    // catches a loop that stopped only because the session died.
    if (!test::Eventually([&] {
            if (ended())
                return true;
            bus_ = ReadFile(busFile);
            const std::string pid = ReadFile(pidFile);
            if (bus_.empty() || pid.empty() ||
                !std::filesystem::exists(socket_.runtimeDir / socket_.name))
                return false;
            pid_ = std::stoi(pid);
            return ScreenshotsAnswer(bus_);
        }) ||
        ended())
        throw std::runtime_error("KWin did not start: " + session_->Errors());
    // Connecting only after the screenshot service answers means the session is ready for clients.
    connection_ = std::make_unique<Connection>(socket_);
    connection_->ShowWallpaper(wallpaper);
    // Succeeds only when the whole screen equals the picture, so the wallpaper must be WIDTH by
    // HEIGHT and nothing else may show above it.
    if (!test::Eventually([&] { return Screenshot() == wallpaper; }))
        throw std::runtime_error("KWin does not show the wallpaper: " + session_->Errors());
}

// The connection goes first, while KWin still runs to take the disconnect. A pid of -1 after Kill
// means no signal is sent. If the session does not end after SIGTERM, SIGKILL follows.
KWin::~KWin()
{
    connection_.reset();
    if (pid_ > 0)
        kill(pid_, SIGTERM);
    if (!session_->WaitForExit() && pid_ > 0) {
        kill(pid_, SIGKILL);
        session_->WaitForExit();
    }
}

// The socket's variables, plus KWin's session bus, so a client can reach both the compositor and
// the screenshot service.
test::Process::Environment KWin::Environment() const
{
    test::Process::Environment environment = socket_.Environment();
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus_;
    return environment;
}

raster::Picture KWin::Screenshot(Cursor cursor) const
{
    // The whole monitor: for example 0,0 to 1024,768.
    return Screenshot({0, 0, WIDTH, HEIGHT}, cursor);
}

raster::Picture KWin::Screenshot(const raster::Rect& area, Cursor cursor) const
{
    // The wallpaper's cursor follows the pointer's entries.
    connection_->Roundtrip();
    // Opens a new bus connection for every screenshot and closes it when the call returns.
    const Bus bus = OpenBus(bus_);
    if (!bus)
        throw std::runtime_error("cannot reach KWin's session bus");
    std::array<int, 2> pipe{};
    if (pipe2(pipe.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    // KWin writes the picture once it answers; it may be more than the pipe
    // holds, so it is read meanwhile.
    std::vector<unsigned char> data;
    // Reads until end of file, which comes only when every write end is closed: this function's
    // own, the call message's copy and KWin's.
    std::thread reader([&data, fd = pipe[0]] {
        std::array<unsigned char, 65536> chunk;
        for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            data.insert(data.end(), chunk.begin(), chunk.begin() + got);
        }
        close(fd);
    });
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus.get(), &call, SCREENSHOT_SERVICE, SCREENSHOT_PATH,
                                           SCREENSHOT_INTERFACE, "CaptureArea");
    // The area goes as x, y, width and height, followed by an options dictionary of two entries
    // and the pipe's write end. For the whole screen that is 0, 0, 1024, 768.
    if (r >= 0)
        r = sd_bus_message_append(
            call, "iiuua{sv}h", area.left, area.top, std::uint32_t(area.right - area.left),
            std::uint32_t(area.bottom - area.top), 2, "include-cursor", "b",
            int(cursor == Cursor::Shown), "native-resolution", "b", 1, pipe[1]);
    // Closed here so the reader can reach end of file once KWin is done with its end.
    close(pipe[1]);
    if (r >= 0)
        r = sd_bus_call(bus.get(), call, 30'000'000, &error, &reply);
    // The call's copy of the pipe's end goes with it: then the pipe ends
    // once KWin has written.
    sd_bus_message_unref(call);
    std::uint32_t width = 0, height = 0, stride = 0;
    // The message is copied before `error` is freed below.
    const std::string failure =
        r < 0 ? std::string(error.message ? error.message : "no answer") : std::string();
    // Takes width, height and stride from the reply's dictionary when they are typed as unsigned
    // integers; every other entry is skipped. Any of the three left missing stays 0 and fails the
    // check below.
    if (r >= 0) {
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            char type = 0;
            const char* contents = nullptr;
            sd_bus_message_read(reply, "s", &key);
            sd_bus_message_peek_type(reply, &type, &contents);
            const std::string_view name = key;
            std::uint32_t* into = name == "width"    ? &width
                                  : name == "height" ? &height
                                  : name == "stride" ? &stride
                                                     : nullptr;
            if (into && std::string_view(contents) == "u")
                sd_bus_message_read(reply, "v", "u", into);
            else
                sd_bus_message_skip(reply, "v");
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // Joined before any throw, so the thread never outlives `data`.
    reader.join();
    if (!failure.empty())
        throw std::runtime_error("KWin gave no screenshot: " + failure);
    // For example, width 1024 with stride 4096 and height 768 needs at least 3,145,728 bytes. Rows
    // may be padded beyond width * 4.
    if (width == 0 || height == 0 || stride < width * 4 ||
        data.size() < std::size_t(stride) * height)
        throw std::runtime_error("KWin's screenshot is cut short");
    raster::Picture picture{std::int32_t(width), std::int32_t(height)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t pixel;
            // memcpy reads each pixel without needing the byte buffer to be aligned; the mask
            // drops the top byte so pixels compare equal to the wallpaper's.
            std::memcpy(&pixel, data.data() + std::size_t(y) * stride + x * 4, 4);
            picture.At(std::int32_t(x), std::int32_t(y)) = pixel & 0xFFFFFF;
        }
    return picture;
}

// `code` is an evdev key code. The roundtrip makes KWin take the key before this returns, as in
// the three methods below.
void KWin::Key(std::uint32_t code, bool down) const
{
    org_kde_kwin_fake_input_keyboard_key(connection_->input, code, down);
    connection_->Roundtrip();
}

void KWin::Button(std::uint32_t code, bool down) const
{
    org_kde_kwin_fake_input_button(connection_->input, code, down);
    connection_->Roundtrip();
}

void KWin::Wheel(int notches) const
{
    // 15 units of scroll for each notch, so Wheel(-2) sends -30.
    org_kde_kwin_fake_input_axis(connection_->input, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                 wl_fixed_from_int(15 * notches));
    connection_->Roundtrip();
}

void KWin::MoveTo(int x, int y) const
{
    // Absolute coordinates on the virtual monitor.
    org_kde_kwin_fake_input_pointer_motion_absolute(connection_->input, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    connection_->Roundtrip();
}

// The session ends with KWin, so the wait returns. Setting the pid to -1 keeps the destructor from
// signalling it again.
void KWin::Kill()
{
    if (pid_ > 0)
        kill(pid_, SIGKILL);
    session_->WaitForExit();
    pid_ = -1;
}

// Takes KWin's name on the bus and answers the calls that come to its
// screenshot service as told, on a thread of its own.
struct SessionBus::Service {
    // Owns KWin's bus name on a bus where KWin does not run. The filter sees every message and
    // passes each to Take; returning 1 stops any further dispatch. The thread handles everything
    // queued, then waits at most 0.1 s, so it sees `stopping` within that time.
    Service(const std::string& address, Screenshots screenshots)
        : bus(OpenBus(address)), screenshots(screenshots)
    {
        if (!bus || sd_bus_request_name(bus.get(), SCREENSHOT_SERVICE, 0) < 0)
            throw std::runtime_error("cannot take KWin's name on the test's bus");
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_filter(
                bus.get(), &slot,
                [](sd_bus_message* message, void* data, sd_bus_error*) {
                    static_cast<Service*>(data)->Take(message);
                    // Handled, whether answered or not.
                    return 1;
                },
                this) < 0)
            throw std::runtime_error("cannot watch the test's bus");
        filter.reset(slot);
        serving = std::thread([this] {
            while (!stopping) {
                while (sd_bus_process(bus.get(), nullptr) > 0) {
                }
                sd_bus_wait(bus.get(), 100'000);
            }
        });
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    // Joins before the members go; `serving` is declared last, so the filter slot and then the bus
    // are released after the thread has stopped.
    ~Service()
    {
        stopping = true;
        serving.join();
    }

    // Ignores everything but CaptureScreen and CaptureArea on the screenshot interface. `called`
    // is set even when no answer follows. Silent sends no reply, so the caller waits out its
    // timeout.
    void Take(sd_bus_message* call)
    {
        const bool onScreen =
            sd_bus_message_is_method_call(call, SCREENSHOT_INTERFACE, "CaptureScreen");
        if (!onScreen && !sd_bus_message_is_method_call(call, SCREENSHOT_INTERFACE, "CaptureArea"))
            return;
        called = true;
        if (screenshots == Screenshots::Silent)
            return;
        // Oversized claims 32767 by 32767 pixels with a stride of 131,068 bytes but writes no
        // pixels at all.
        const std::uint32_t size = screenshots == Screenshots::Oversized ? 32767 : 0;
        const std::uint32_t width = size ? size : WIDTH, height = size ? size : HEIGHT;
        int fd = -1;
        // Skips the arguments before the fd: a name and options for CaptureScreen, or the area and
        // options for CaptureArea. If either read fails, no reply is sent.
        if (sd_bus_message_skip(call, onScreen ? "sa{sv}" : "iiuua{sv}") < 0 ||
            sd_bus_message_read(call, "h", &fd) < 0)
            return;
        // CutShort writes one row of zeros (4096 bytes at a width of 1024) and then claims the
        // full height, so the caller gets less than stride * height bytes.
        if (screenshots == Screenshots::CutShort) {
            const std::vector<char> row(std::size_t(width) * 4);
            if (write(fd, row.data(), row.size()) != ssize_t(row.size()))
                return;
        }
        sd_bus_reply_method_return(call, "a{sv}", 5, "type", "s", "raw", "width", "u", width,
                                   "height", "u", height, "stride", "u", width * 4, "format", "u",
                                   5u);
    }

    struct SlotUnref {
        void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
    };
    Bus bus;
    const Screenshots screenshots;
    std::unique_ptr<sd_bus_slot, SlotUnref> filter;
    // Written on the serving thread and read by Called on the test's thread, hence atomic.
    std::atomic<bool> called = false;
    std::atomic<bool> stopping = false;
    std::thread serving;
};

SessionBus::SessionBus(Screenshots screenshots)
{
    // The daemon listens on a socket in the test's folder and prints its address as its first line
    // of output.
    daemon_ = std::make_unique<test::Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address",
                                 "--address=unix:path=" + (folder_.Path() / "bus").string()});
    const std::optional<std::string> address = daemon_->ReadLine();
    if (!address || address->empty())
        throw std::runtime_error("the test's bus did not start: " + daemon_->Errors());
    address_ = *address;
    // With Missing, nothing on this bus owns KWin's name.
    if (screenshots != Screenshots::Missing)
        service_ = std::make_unique<Service>(address_, screenshots);
}

SessionBus::~SessionBus()
{
    // The service's connection closes before its daemon is stopped.
    service_.reset();
    daemon_->Signal(SIGTERM);
    daemon_->WaitForExit();
}

bool SessionBus::Called() const
{
    // Always false with Missing, since no service exists then.
    return service_ && service_->called;
}

namespace {

// Maps test keys to evdev codes; any value not listed throws.
std::uint32_t CodeOf(test::Key key)
{
    switch (key) {
    case test::Key::A:
        return KEY_A;
    case test::Key::Q:
        return KEY_Q;
    case test::Key::X:
        return KEY_X;
    case test::Key::Escape:
        return KEY_ESC;
    case test::Key::Alt:
        return KEY_LEFTALT;
    case test::Key::F10:
        return KEY_F10;
    }
    throw std::logic_error("a key with no code");
}

std::uint32_t CodeOf(test::Button button)
{
    switch (button) {
    case test::Button::Left:
        return BTN_LEFT;
    case test::Button::Middle:
        return BTN_MIDDLE;
    case test::Button::Right:
        return BTN_RIGHT;
    }
    throw std::logic_error("a button with no code");
}

} // namespace

void SeatInput::Type(test::Key key)
{
    // Press and release, each one taken by KWin before the next.
    kwin_.Key(CodeOf(key), true);
    kwin_.Key(CodeOf(key), false);
}

void SeatInput::TypeWithAlt(test::Key key)
{
    // Alt stays down across both the press and the release of the key.
    kwin_.Key(KEY_LEFTALT, true);
    Type(key);
    kwin_.Key(KEY_LEFTALT, false);
}

void SeatInput::Click(test::Button button)
{
    kwin_.Button(CodeOf(button), true);
    kwin_.Button(CodeOf(button), false);
}

void SeatInput::Wheel(bool away)
{
    // Away from the user is a negative notch, which is -15 scroll units.
    kwin_.Wheel(away ? -1 : 1);
}

void SeatInput::Move()
{
    // Each move goes 10 pixels further right along the line a third of the way down; at a height
    // of 768 that line is y = 256.
    x_ += 10;
    kwin_.MoveTo(x_, HEIGHT / 3);
}

void SeatInput::Hold(test::Key key, bool down)
{
    kwin_.Key(CodeOf(key), down);
}

void SeatInput::Hold(test::Button button, bool down)
{
    kwin_.Button(CodeOf(button), down);
}

} // namespace kwintest
