/*
 * Starts sway or weston in a private temporary folder and drives it from the test. Compositors run
 * as test::Process children and are judged ready from their logs, sockets and screenshots, while
 * tools such as swaymsg, grim and wtype each run to completion through Run. Pointer, Screencopy
 * and Toplevel each open their own Wayland connection through Client, which collects the
 * registry's globals on connect and binds them on request. Their methods send requests and then
 * round-trip or dispatch until the compositor answers, so each returns after the compositor has
 * handled it. SeatInput combines a Sway's keyboard tools with a Pointer, and holds keys down
 * through long-running wtype processes.
 */
#include "tests/support/wayland_harness.h"

#include "tools/preview/png_file.h"

#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "xdg-shell-client.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace waylandtest {
namespace {

// sway refuses to run as root; it runs as nobody.
constexpr uid_t NOBODY = 65534;

void Own(const std::filesystem::path& path, mode_t mode)
{
    // Giving a file to another user needs privilege; without it this throws, naming the path.
    if (chown(path.c_str(), NOBODY, NOBODY) != 0 || chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + path.string() +
                                 " to nobody: " + std::strerror(errno));
}

std::filesystem::path MakeDirectory(const std::filesystem::path& path)
{
    // create_directory returns false rather than throwing when the path exists, so an existing
    // folder is still set to owner-only access (0700).
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

void WritePng(const std::filesystem::path& path, const raster::Picture& picture)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                               std::fclose);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    preview::WritePicture(file.get(), path.string(), picture);
}

// A binary PPM (P6) with 8-bit samples, as grim writes it.
raster::Picture ReadPpm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Consumes the single whitespace byte after the maximum, so the samples start at the next
    // byte.
    in.get();
    // A header field that fails to parse leaves the stream failed, and that case is caught here
    // together with any other format.
    if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0)
        throw std::runtime_error(path.string() + " is not an 8-bit PPM picture");
    // Three bytes per pixel, red first: a 1024×768 picture needs 2,359,296 bytes.
    std::vector<unsigned char> samples(std::size_t(width) * std::size_t(height) * 3);
    if (!in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size())))
        throw std::runtime_error(path.string() + " is cut short");
    raster::Picture picture(width, height);
    const unsigned char* sample = samples.data();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x, sample += 3)
            picture.At(x, y) = std::uint32_t(sample[0]) << 16 | std::uint32_t(sample[1]) << 8 |
                               std::uint32_t(sample[2]);
    return picture;
}

// Runs a tool to its end; throws with its errors unless it succeeds.
std::string Run(const std::vector<std::string>& argv, const test::Process::Environment& environment)
{
    test::Process process(argv, environment);
    std::string output;
    // All output is read before waiting on the tool, so a tool that writes more than the pipe
    // holds is never blocked. The loop ends when ReadLine returns nullopt, at the end of output or
    // when the patience runs out.
    while (const std::optional<std::string> line = process.ReadLine())
        output += *line + "\n";
    const std::optional<int> status = process.WaitForExit();
    // A nullopt status also compares unequal to 0, so a tool still running is reported as still
    // running.
    if (status != 0)
        throw std::runtime_error(argv.front() + " failed (" +
                                 (status ? std::to_string(*status) : "still running") +
                                 "): " + process.Errors());
    return output;
}

std::uint32_t Milliseconds()
{
    // Truncated to 32 bits, as Wayland's event times are, so the value wraps about every 49.7
    // days.
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

} // namespace

Folder::Folder()
{
    // mkdtemp replaces the trailing six X's in place, so it needs this mutable copy of the name.
    std::string name = (std::filesystem::temp_directory_path() / "blinkorb-XXXXXX").string();
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

Folder::~Folder()
{
    std::error_code ignored;
    // Errors are ignored, because a destructor must not throw.
    std::filesystem::remove_all(path_, ignored);
}

test::Process::Environment Socket::Environment() const
{
    // DISPLAY and WAYLAND_SOCKET are removed, so a client started with this environment finds only
    // this compositor's socket.
    return {{"WAYLAND_DISPLAY", name},
            {"XDG_RUNTIME_DIR", runtimeDir.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt}};
}

Sway::Sway(const raster::Picture& wallpaper) : wallpaper_(folder_.Path() / "wallpaper.png")
{
    // Nobody must reach into the folder, and read what sway reads.
    const std::filesystem::path& folder = folder_.Path();
    // 0711: nobody can pass through the folder to reach its run and home folders and the files
    // made readable below, but cannot list it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
    socket_.runtimeDir = folder / "run";
    const std::filesystem::path home = folder / "home";
    Own(MakeDirectory(socket_.runtimeDir), 0700);
    Own(MakeDirectory(home), 0700);
    // The wallpaper is written as the test's own user and made world-readable below, because sway,
    // running as nobody, reads it through the others' bits.
    WritePng(wallpaper_, wallpaper);
    const std::filesystem::path config = folder / "config";
    // Xwayland is off, and the one headless output gets the fixed size that the screenshot check
    // below compares against, with the wallpaper filling it.
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 mode " << WIDTH << "x" << HEIGHT << " bg "
                          << wallpaper_.string() << " fill\n";
    std::filesystem::permissions(wallpaper_, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(config, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);

    // The WLR_ variables are placed after env -i inside AsNobody, because env -i clears anything
    // the Process would pass. They ask for the headless backend, no input devices and software
    // rendering.
    process_ = std::make_unique<test::Process>(
        AsNobody({"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                  "sway", "--verbose", "-c", config.string()}));

    // Its log names the socket once it accepts clients.
    const std::regex running("Running compositor on wayland display '([^']+)'");
    std::smatch match;
    std::string log;
    // Both waits end early if sway exits. match then stays empty, which is why it is checked after
    // Eventually returns.
    if (!test::Eventually([&] {
            log = process_->Errors();
            return std::regex_search(log, match, running) ||
                   process_->WaitForExit(test::Duration(0));
        }) ||
        match.empty())
        throw std::runtime_error("sway did not start: " + log);
    socket_.name = match[1];
    // The IPC socket's exact name is not known in advance, so it is found by its prefix in the
    // runtime folder.
    if (!test::Eventually([&] {
            for (const auto& entry : std::filesystem::directory_iterator(socket_.runtimeDir))
                if (entry.path().filename().string().starts_with("sway-ipc.")) {
                    ipcSocket_ = entry.path().string();
                    return true;
                }
            return false;
        }))
        throw std::runtime_error("sway made no IPC socket: " + process_->Errors());

    // Startup counts as complete only once a grim screenshot of the output equals the wallpaper.
    if (!test::Eventually([&] { return Screenshot() == wallpaper; }))
        throw std::runtime_error("sway does not show the wallpaper: " + process_->Errors());
}

Sway::~Sway()
{
    Kill();
}

std::string Sway::Message(const std::vector<std::string>& arguments) const
{
    // The socket is named with -s, so swaymsg needs nothing in the environment to find sway.
    std::vector<std::string> argv{"swaymsg", "-s", ipcSocket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, Environment());
}

std::string Sway::CreateOutput() const
{
    // Output names are taken from the raw JSON by regex, listing every "name" key in the order
    // given.
    const auto names = [&] {
        const std::string outputs = Message({"-t", "get_outputs", "-r"});
        const std::regex name("\"name\": \"([^\"]+)\"");
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(outputs.begin(), outputs.end(), name);
             it != std::sregex_iterator(); ++it)
            found.push_back((*it)[1]);
        return found;
    };
    const std::vector<std::string> before = names();
    Message({"create_output"});
    std::vector<std::string> after;
    // The list is polled until it is longer than before, since the new output may appear after
    // create_output returns.
    if (!test::Eventually([&] { return (after = names()).size() > before.size(); }))
        throw std::runtime_error("sway made no new output");
    // The new output is the name absent from the earlier list, and it is given the same wallpaper,
    // filling it.
    for (const std::string& name : after)
        if (std::find(before.begin(), before.end(), name) == before.end()) {
            Message({"output", name, "bg", wallpaper_.string(), "fill"});
            return name;
        }
    throw std::runtime_error("the new output has no new name");
}

void Sway::SetOutput(const std::string& name, int width, int height, int x, int y) const
{
    Message({"output", name, "mode", std::to_string(width) + "x" + std::to_string(height), "pos",
             std::to_string(x), std::to_string(y)});
}

raster::Picture Sway::Screenshot(const std::string& output, Cursor cursor) const
{
    // Every screenshot uses this one file, which is removed once it has been read into a picture.
    const std::filesystem::path shot = folder_.Path() / "screenshot.ppm";
    std::vector<std::string> argv{"grim", "-t", "ppm", "-o", output};
    // -c makes grim draw the cursor into the picture.
    if (cursor == Cursor::Shown)
        argv.push_back("-c");
    argv.push_back(shot.string());
    Run(argv, Environment());
    raster::Picture picture = ReadPpm(shot);
    std::filesystem::remove(shot);
    return picture;
}

void Sway::Type(const std::string& key, const std::vector<std::string>& modifiers) const
{
    // wtype's keyboard appears with its first key; the pause lets clients
    // take its keymap before the key comes.
    std::vector<std::string> argv{"wtype", "-s", "300"};
    // Modifiers are pressed with -M before the key and released with -m after it: the modifier alt
    // and the key a give -M alt -k a -m alt.
    for (const std::string& modifier : modifiers)
        argv.insert(argv.end(), {"-M", modifier});
    argv.insert(argv.end(), {"-k", key});
    for (const std::string& modifier : modifiers)
        argv.insert(argv.end(), {"-m", modifier});
    Run(argv, Environment());
}

std::vector<std::string> Sway::AsNobody(const std::vector<std::string>& command) const
{
    // A clean environment: nothing of the test's own display, session or
    // home leaks in. swaybg is found on the test's PATH.
    const char* path = std::getenv("PATH");
    // setpriv switches the real and effective ids to nobody (65534) and drops supplementary
    // groups. env -i then starts from an empty environment, and PATH falls back to /usr/bin:/bin
    // when the test has none.
    std::vector<std::string> argv{"setpriv",
                                  "--reuid=65534",
                                  "--regid=65534",
                                  "--clear-groups",
                                  "env",
                                  "-i",
                                  "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                  "HOME=" + (folder_.Path() / "home").string(),
                                  "XDG_RUNTIME_DIR=" + socket_.runtimeDir.string()};
    // WAYLAND_DISPLAY is added only once the socket's name is known. sway itself starts without
    // it, and later clients such as swaylock connect to it.
    if (!socket_.name.empty())
        argv.push_back("WAYLAND_DISPLAY=" + socket_.name);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::unique_ptr<test::Process> Sway::Lock(const std::string& colour) const
{
    // swaylock runs as nobody, like sway, with the display that AsNobody adds once sway is up.
    return std::make_unique<test::Process>(AsNobody({"swaylock", "--color", colour}));
}

void Sway::Kill()
{
    // Process::Signal does nothing to a child already reaped, so Kill can run again from the
    // destructor after a test has called it.
    process_->Signal(SIGKILL);
    process_->WaitForExit();
}

Weston::Weston()
{
    // weston on its headless backend, with no host display.
    Start({"--backend=headless-backend.so"}, {});
}

Weston::Weston(const std::string& hostDisplay, int width, int height)
{
    // On the X11 backend weston opens a window of this size on hostDisplay, and with --xwayland it
    // offers an X display of its own to clients.
    Start({"--backend=x11-backend.so", "--width=" + std::to_string(width),
           "--height=" + std::to_string(height), "--xwayland"},
          hostDisplay);
    // Xwayland itself starts with its first client; the display is weston's
    // from the start, and named in its log.
    static const std::regex LISTENING("xserver listening on display (:[0-9]+)");
    std::smatch match;
    if (!test::Eventually([&] {
            const std::string log = process_->Errors();
            // If weston dies before this line appears, the wait ends with xwayland_ still empty,
            // which the check below turns into an error.
            if (!std::regex_search(log, match, LISTENING))
                return process_->WaitForExit(test::Duration(0)).has_value();
            xwayland_ = match[1];
            return true;
        }) ||
        xwayland_.empty())
        throw std::runtime_error("weston's Xwayland did not start: " + process_->Errors());
}

void Weston::Start(const std::vector<std::string>& options, const std::string& hostDisplay)
{
    // The socket's name is fixed here, so readiness is simply the socket file appearing in the
    // runtime folder.
    socket_ = {"wayland-1", MakeDirectory(folder_.Path() / "run")};
    // --use-pixman renders in software, and --idle-time=0 turns off weston's idle timeout.
    std::vector<std::string> argv{"weston", "--use-pixman", "--socket=" + socket_.name,
                                  "--idle-time=0"};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<test::Process>(
        argv, test::Process::Environment{{"XDG_RUNTIME_DIR", socket_.runtimeDir.string()},
                                         {"HOME", folder_.Path().string()},
                                         {"XDG_CONFIG_HOME", std::nullopt},
                                         {"DISPLAY", hostDisplay.empty()
                                                         ? std::nullopt
                                                         : std::optional<std::string>(hostDisplay)},
                                         {"WAYLAND_DISPLAY", std::nullopt},
                                         {"WAYLAND_SOCKET", std::nullopt}});
    if (!test::Eventually([&] {
            return std::filesystem::exists(socket_.runtimeDir / socket_.name) ||
                   process_->WaitForExit(test::Duration(0));
        }) ||
        !std::filesystem::exists(socket_.runtimeDir / socket_.name))
        throw std::runtime_error("weston did not start: " + process_->Errors());
}

Weston::~Weston()
{
    // SIGTERM lets weston end by itself. WaitForExit waits up to PATIENCE, and the Process
    // destructor kills weston if it still runs.
    process_->Signal(SIGTERM);
    process_->WaitForExit();
}

test::Process::Environment Weston::Environment() const
{
    test::Process::Environment environment = socket_.Environment();
    // Clients also get weston's Xwayland display when there is one.
    if (!xwayland_.empty())
        environment["DISPLAY"] = xwayland_;
    return environment;
}

namespace {

// A connection or a proxy on it, gone with its owner.
template <typename Proxy> using Owned = std::unique_ptr<Proxy, void (*)(Proxy*)>;

// A connection of the test's own to the compositor, and the globals it
// offers.
class Client {
public:
    // The socket is given by its full path, so the test process itself needs no XDG_RUNTIME_DIR.
    explicit Client(const Socket& socket)
        : display_(wl_display_connect((socket.runtimeDir / socket.name).c_str()),
                   wl_display_disconnect),
          registry_(nullptr, wl_registry_destroy)
    {
        if (!display_)
            throw std::runtime_error("cannot connect to " +
                                     (socket.runtimeDir / socket.name).string());
        registry_.reset(wl_display_get_registry(display_.get()));
        static const wl_registry_listener listener{
            [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
                // Every global offered is recorded in order, including several of one interface.
                // Removals are ignored, so a removed global stays in the list.
                static_cast<Client*>(data)->globals_.push_back({name, interface});
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry_.get(), &listener, this);
        // This round trip delivers the registry's global events, so Bind can be called as soon as
        // the constructor returns.
        Roundtrip();
    }
    // The registry's listener holds on to it.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The first global of this interface, at version 1.
    template <typename Proxy>
    Owned<Proxy> Bind(const wl_interface& interface, void (*destroy)(Proxy*)) const
    {
        // Binds at version 1 whatever the compositor offers, so only version-1 requests and events
        // reach the proxy.
        for (const Global& global : globals_)
            if (global.interface == interface.name)
                return Owned<Proxy>(static_cast<Proxy*>(wl_registry_bind(
                                        registry_.get(), global.name, &interface, 1)),
                                    destroy);
        throw std::runtime_error(std::string("the compositor offers no ") + interface.name);
    }

    // Returns once the compositor has handled every request so far, and
    // this client the events it sent before.
    void Roundtrip() const
    {
        if (wl_display_roundtrip(display_.get()) < 0)
            throw std::runtime_error("lost the connection to the compositor");
    }

    // Handles the compositor's events until done holds, with a test's
    // patience.
    void DispatchUntil(const std::function<bool()>& done, const std::string& awaited) const
    {
        const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
        while (!done()) {
            // prepare_read fails while events are already queued, so they are dispatched first and
            // none is left waiting while poll blocks.
            while (wl_display_prepare_read(display_.get()) != 0)
                wl_display_dispatch_pending(display_.get());
            // Sends requests still buffered, so the compositor sees the request whose answer is
            // awaited.
            wl_display_flush(display_.get());
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{wl_display_get_fd(display_.get()), POLLIN, 0};
            // On time-out or a poll error, the prepared read is cancelled before throwing, as
            // libwayland requires after prepare_read.
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) != 1) {
                wl_display_cancel_read(display_.get());
                throw std::runtime_error("the compositor did not send " + awaited);
            }
            if (wl_display_read_events(display_.get()) < 0 ||
                wl_display_dispatch_pending(display_.get()) < 0)
                throw std::runtime_error("lost the connection to the compositor");
        }
    }

private:
    struct Global {
        std::uint32_t name;
        std::string interface;
    };
    Owned<wl_display> display_;
    Owned<wl_registry> registry_;
    std::vector<Global> globals_;
};

// Memory to share with the compositor, as a file it is given.
struct SharedMemory {
    int file;
    std::size_t size;
    // MAP_FAILED stands for no mapping, so the constructor can tell whether mmap ran and
    // succeeded.
    void* pixels = MAP_FAILED;

    explicit SharedMemory(std::size_t bytes)
        : file(memfd_create("blinkorb-test", MFD_CLOEXEC)), size(bytes)
    {
        // A memfd starts empty and is grown to size bytes before mapping, since touching a page
        // past its end raises SIGBUS.
        if (file >= 0 && ftruncate(file, off_t(size)) == 0)
            pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        // The descriptor is closed here because a throwing constructor runs no destructor.
        if (pixels == MAP_FAILED) {
            if (file >= 0)
                close(file);
            throw std::runtime_error("cannot make memory to share with the compositor");
        }
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory()
    {
        munmap(pixels, size);
        close(file);
    }
};

} // namespace

struct Pointer::Connection {
    Client client;
    Owned<zwlr_virtual_pointer_manager_v1> manager;
    Owned<zwlr_virtual_pointer_v1> pointer;

    explicit Connection(const Socket& socket)
        : client(socket), manager(client.Bind(zwlr_virtual_pointer_manager_v1_interface,
                                              zwlr_virtual_pointer_manager_v1_destroy)),
          // On the default seat.
          pointer(zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager.get(), nullptr),
                  zwlr_virtual_pointer_v1_destroy)
    {
        // The round trip makes the compositor create the virtual pointer before the first event is
        // sent.
        client.Roundtrip();
    }

    // Ends a group of events and waits until the compositor has them.
    void Frame()
    {
        // frame groups the preceding events into one logical event for clients.
        zwlr_virtual_pointer_v1_frame(pointer.get());
        client.Roundtrip();
    }
};

Pointer::Pointer(const Socket& socket, int layoutWidth, int layoutHeight)
    : connection_(std::make_unique<Connection>(socket)), layoutWidth_(layoutWidth),
      layoutHeight_(layoutHeight)
{
}

Pointer::~Pointer() = default;

void Pointer::MoveTo(int x, int y)
{
    // Absolute motion is a position within the declared layout extent: (512, 384) in a 1024×768
    // layout is its middle.
    zwlr_virtual_pointer_v1_motion_absolute(
        connection_->pointer.get(), Milliseconds(), std::uint32_t(x), std::uint32_t(y),
        std::uint32_t(layoutWidth_), std::uint32_t(layoutHeight_));
    connection_->Frame();
}

void Pointer::MoveBy(int dx, int dy)
{
    // Relative motion in whole pixels, sent as wl_fixed values.
    zwlr_virtual_pointer_v1_motion(connection_->pointer.get(), Milliseconds(),
                                   wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    connection_->Frame();
}

void Pointer::Press(Button button, bool down)
{
    // Any button other than Left and Middle is sent as BTN_RIGHT.
    const std::uint32_t code = button == Button::Left     ? BTN_LEFT
                               : button == Button::Middle ? BTN_MIDDLE
                                                          : BTN_RIGHT;
    zwlr_virtual_pointer_v1_button(connection_->pointer.get(), Milliseconds(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    connection_->Frame();
}

void Pointer::Click(Button button)
{
    // Each Press ends with its own frame and round trip, so the compositor has the press before
    // the release is sent.
    Press(button, true);
    Press(button, false);
}

void Pointer::Wheel(int notches)
{
    // A notch is 15 units of scrolling, as libinput reports a wheel's.
    zwlr_virtual_pointer_v1_axis_source(connection_->pointer.get(), WL_POINTER_AXIS_SOURCE_WHEEL);
    // Sends both a distance and a count of notches: 2 notches send 30 units and a discrete value
    // of 2, and negative values scroll the other way.
    zwlr_virtual_pointer_v1_axis_discrete(connection_->pointer.get(), Milliseconds(),
                                          WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(15 * notches), notches);
    connection_->Frame();
}

struct Screencopy::Connection {
    Client client;
    Owned<wl_shm> shm;
    Owned<zwlr_screencopy_manager_v1> manager;
    Owned<wl_output> output;

    // Binds the first wl_output offered, so every capture is of that output.
    explicit Connection(const Socket& socket)
        : client(socket), shm(client.Bind(wl_shm_interface, wl_shm_destroy)),
          manager(client.Bind(zwlr_screencopy_manager_v1_interface,
                              zwlr_screencopy_manager_v1_destroy)),
          output(client.Bind(wl_output_interface, wl_output_destroy))
    {
    }
};

Screencopy::Screencopy(const Socket& socket) : connection_(std::make_unique<Connection>(socket))
{
}

Screencopy::~Screencopy() = default;

Screencopy::Shot Screencopy::Capture(const raster::Rect& region)
{
    // The region's edges become a position and a size: left 10 and right 110 give a width of 100.
    // The 0 keeps the cursor out of the capture.
    return Take(zwlr_screencopy_manager_v1_capture_output_region(
        connection_->manager.get(), 0, connection_->output.get(), region.left, region.top,
        region.right - region.left, region.bottom - region.top));
}

Screencopy::Shot Screencopy::CaptureMode()
{
    return Take(zwlr_screencopy_manager_v1_capture_output(connection_->manager.get(), 0,
                                                          connection_->output.get()));
}

Screencopy::Shot Screencopy::Take(zwlr_screencopy_frame_v1* capture)
{
    // Filled in by the frame's events through the listener's data pointer. frame is declared after
    // f, so it is destroyed first and no event can reach f once f is gone.
    struct Frame {
        std::uint32_t format = 0;
        std::int32_t width = 0, height = 0, stride = 0;
        bool described = false, yInverted = false, ready = false, failed = false;
        std::chrono::steady_clock::time_point shown;
    } f;
    // Version 1: the one buffer described is the one to copy into.
    static const zwlr_screencopy_frame_v1_listener listener{
        .buffer =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
                auto* f = static_cast<Frame*>(data);
                f->format = format;
                f->width = std::int32_t(width);
                f->height = std::int32_t(height);
                f->stride = std::int32_t(stride);
                f->described = true;
            },
        .flags =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
                static_cast<Frame*>(data)->yInverted =
                    flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
            },
        .ready =
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t secondsHigh,
               std::uint32_t secondsLow, std::uint32_t nanoseconds) {
                // The compositor's clock is CLOCK_MONOTONIC, as steady_clock's.
                auto* f = static_cast<Frame*>(data);
                // The seconds arrive as two 32-bit halves: high 1 and low 0 give 4294967296
                // seconds.
                const auto seconds = std::int64_t(std::uint64_t(secondsHigh) << 32 | secondsLow);
                f->shown = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
                f->ready = true;
            },
        .failed = [](void* data,
                     zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; },
        .damage = nullptr,
        .linux_dmabuf = nullptr,
        .buffer_done = nullptr,
    };
    const Owned<zwlr_screencopy_frame_v1> frame(capture, zwlr_screencopy_frame_v1_destroy);
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &listener, &f);
    connection_->client.DispatchUntil([&] { return f.described || f.failed; },
                                      "a screencopy's buffer");
    // Alpha in ARGB and ABGR is ignored; the copy keeps only the 24 colour bits.
    const bool xrgb = f.format == WL_SHM_FORMAT_XRGB8888 || f.format == WL_SHM_FORMAT_ARGB8888;
    const bool xbgr = f.format == WL_SHM_FORMAT_XBGR8888 || f.format == WL_SHM_FORMAT_ABGR8888;
    if (f.failed || !(xrgb || xbgr))
        throw std::runtime_error("the compositor offers no screencopy into 32-bit pixels");

    // Sized from the stride, which may exceed width × 4; rows below are addressed by stride, not
    // width.
    const SharedMemory memory(std::size_t(f.stride) * std::size_t(f.height));
    const Owned<wl_shm_pool> pool(
        wl_shm_create_pool(connection_->shm.get(), memory.file, std::int32_t(memory.size)),
        wl_shm_pool_destroy);
    const Owned<wl_buffer> buffer(
        wl_shm_pool_create_buffer(pool.get(), 0, f.width, f.height, f.stride, f.format),
        wl_buffer_destroy);
    // copy is sent only after the buffer's description arrived, with a buffer made to match it.
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer.get());
    connection_->client.DispatchUntil([&] { return f.ready || f.failed; }, "a screencopy");
    if (f.failed)
        throw std::runtime_error("the screencopy failed");

    Shot shot{raster::Picture(f.width, f.height), f.shown};
    for (std::int32_t y = 0; y < f.height; ++y) {
        // With the y-invert flag, row y of the picture comes from row height-1-y of the buffer, so
        // the picture always has its top row first.
        const auto* from = reinterpret_cast<const std::uint32_t*>(
            static_cast<const unsigned char*>(memory.pixels) +
            std::size_t(f.yInverted ? f.height - 1 - y : y) * std::size_t(f.stride));
        for (std::int32_t x = 0; x < f.width; ++x) {
            const std::uint32_t pixel = from[x];
            shot.picture.At(x, y) =
                xrgb ? pixel & 0xFFFFFF
                     : (pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF);
        }
    }
    return shot;
}

struct Toplevel::Window {
    // Small, and of one colour: what sway draws of it matters to no test.
    static constexpr std::int32_t BUFFER_WIDTH = 64, BUFFER_HEIGHT = 48,
                                  BUFFER_STRIDE = BUFFER_WIDTH * 4;

    Client client;
    Owned<wl_compositor> compositor;
    Owned<wl_shm> shm;
    Owned<xdg_wm_base> shell;
    // Members are built in declaration order, so memory exists before pool is made from its
    // descriptor; destruction runs in reverse, toplevel first.
    SharedMemory memory{std::size_t(BUFFER_STRIDE) * BUFFER_HEIGHT};
    Owned<wl_shm_pool> pool;
    Owned<wl_buffer> buffer;
    Owned<wl_surface> surface;
    Owned<xdg_surface> shellSurface;
    Owned<xdg_toplevel> toplevel;
    bool attached = false;
    int configures = 0;

    explicit Window(const Socket& socket)
        : client(socket), compositor(client.Bind(wl_compositor_interface, wl_compositor_destroy)),
          shm(client.Bind(wl_shm_interface, wl_shm_destroy)),
          shell(client.Bind(xdg_wm_base_interface, xdg_wm_base_destroy)),
          pool(wl_shm_create_pool(shm.get(), memory.file, std::int32_t(memory.size)),
               wl_shm_pool_destroy),
          buffer(wl_shm_pool_create_buffer(pool.get(), 0, BUFFER_WIDTH, BUFFER_HEIGHT,
                                           BUFFER_STRIDE, WL_SHM_FORMAT_XRGB8888),
                 wl_buffer_destroy),
          surface(wl_compositor_create_surface(compositor.get()), wl_surface_destroy),
          shellSurface(xdg_wm_base_get_xdg_surface(shell.get(), surface.get()),
                       xdg_surface_destroy),
          toplevel(xdg_surface_get_toplevel(shellSurface.get()), xdg_toplevel_destroy)
    {
        // Every pixel of the buffer gets the same XRGB colour.
        std::fill_n(static_cast<std::uint32_t*>(memory.pixels), BUFFER_WIDTH * BUFFER_HEIGHT,
                    0x336699u);
        static const xdg_wm_base_listener shellListener{
            [](void*, xdg_wm_base* shell, std::uint32_t serial) {
                // Answers each ping the compositor sends the window.
                xdg_wm_base_pong(shell, serial);
            }};
        xdg_wm_base_add_listener(shell.get(), &shellListener, nullptr);
        // The first configure lets it show its buffer; each one after, as sway
        // tiles and focuses it, waits for a commit that answers it.
        static const xdg_surface_listener surfaceListener{
            [](void* data, xdg_surface* shellSurface, std::uint32_t serial) {
                auto* window = static_cast<Window*>(data);
                // Each configure is acknowledged before the commit that answers it.
                xdg_surface_ack_configure(shellSurface, serial);
                // The buffer is attached and damaged only on the first configure; later commits
                // leave it as it is.
                if (!window->attached) {
                    wl_surface_attach(window->surface.get(), window->buffer.get(), 0, 0);
                    wl_surface_damage(window->surface.get(), 0, 0, BUFFER_WIDTH, BUFFER_HEIGHT);
                    window->attached = true;
                }
                wl_surface_commit(window->surface.get());
                ++window->configures;
            }};
        xdg_surface_add_listener(shellSurface.get(), &surfaceListener, this);
    }
};

Toplevel::Toplevel(const Socket& socket, const std::string& title)
    : window_(std::make_unique<Window>(socket))
{
    xdg_toplevel_set_title(window_->toplevel.get(), title.c_str());
    // This first commit carries no buffer; xdg-shell sends the first configure in answer to it.
    wl_surface_commit(window_->surface.get());
    // Dispatches until the first configure has attached the buffer.
    window_->client.DispatchUntil([&] { return window_->attached; },
                                  "a configure for a new window");
    // Until a round trip, which carries the last answer, brings no more.
    int answered = 0;
    // Stops after a round trip in which configures did not change: a count of 1 that grows to 2 on
    // the first round trip and stays 2 on the second ends the loop after two.
    do {
        answered = window_->configures;
        window_->client.Roundtrip();
    } while (window_->configures != answered);
}

Toplevel::~Toplevel() = default;

namespace {

std::string NameOf(test::Key key)
{
    switch (key) {
    case test::Key::A:
        return "a";
    case test::Key::Q:
        return "q";
    case test::Key::X:
        return "x";
    case test::Key::Escape:
        return "Escape";
    case test::Key::Alt:
        return "Alt_L";
    case test::Key::F10:
        // F10, like any value outside the enum, falls through to "F10"; ButtonOf likewise sends
        // anything but Left and Middle as Right.
        break;
    }
    return "F10";
}

Pointer::Button ButtonOf(test::Button button)
{
    switch (button) {
    case test::Button::Left:
        return Pointer::Button::Left;
    case test::Button::Middle:
        return Pointer::Button::Middle;
    case test::Button::Right:
        break;
    }
    return Pointer::Button::Right;
}

} // namespace

void SeatInput::Type(test::Key key)
{
    // Each Type runs wtype to its end, so the key has been pressed and released when Type returns.
    sway_.Type(NameOf(key));
}

void SeatInput::TypeWithAlt(test::Key key)
{
    sway_.Type(NameOf(key), {"alt"});
}

void SeatInput::Click(test::Button button)
{
    pointer_.Click(ButtonOf(button));
}

void SeatInput::Wheel(bool away)
{
    // Away from the user is a negative notch, the sign Pointer::Wheel takes.
    pointer_.Wheel(away ? -1 : 1);
}

void SeatInput::Move()
{
    // Moves the pointer 10 pixels right of wherever it is.
    pointer_.MoveBy(10, 0);
}

void SeatInput::Hold(test::Key key, bool down)
{
    // Releasing ignores the key given and waits for every holder: each wtype releases its own key
    // after holdTime_ and exits, so each is allowed holdTime_ plus the usual patience.
    if (!down) {
        for (const auto& holder : holders_)
            if (holder->WaitForExit(holdTime_ + test::PATIENCE) != 0)
                throw std::runtime_error("wtype failed: " + holder->Errors());
        holders_.clear();
        return;
    }
    const std::string name = NameOf(key);
    // One wtype run presses the key with -P, sleeps holdTime_ in milliseconds with -s, then
    // releases it with -p.
    auto& holder = holders_.emplace_back(std::make_unique<test::Process>(
        std::vector<std::string>{"wtype", "-P", name, "-s", std::to_string(holdTime_.count()), "-p",
                                 name},
        sway_.Environment()));
    // wtype waits for sway to take the key before it sleeps: asleep, the
    // key is down.
    if (!test::Eventually([&] { return holder->InSystemCall(SYS_clock_nanosleep); }))
        throw std::runtime_error("wtype did not hold " + name + ": " + holder->Errors());
}

bool SeatInput::KeysStillHeld() const
{
    // True while every holder still sleeps in clock_nanosleep, which is how a held key shows; also
    // true when there are no holders.
    return std::all_of(holders_.begin(), holders_.end(), [](const auto& holder) {
        return holder->InSystemCall(SYS_clock_nanosleep);
    });
}

} // namespace waylandtest
