#include "tests/support/wayland_harness.h"

#include "tools/preview/png_file.h"

#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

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
#include <unistd.h>

namespace waylandtest {
namespace {

// sway refuses to run as root; it runs as nobody.
constexpr uid_t NOBODY = 65534;

void Own(const std::filesystem::path& path, mode_t mode)
{
    if (chown(path.c_str(), NOBODY, NOBODY) != 0 || chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + path.string() +
                                 " to nobody: " + std::strerror(errno));
}

std::filesystem::path MakeDirectory(const std::filesystem::path& path)
{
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
    in.get();
    if (!in || magic != "P6" || maximum != 255 || width <= 0 || height <= 0)
        throw std::runtime_error(path.string() + " is not an 8-bit PPM picture");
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
    while (const std::optional<std::string> line = process.ReadLine())
        output += *line + "\n";
    const std::optional<int> status = process.WaitForExit();
    if (status != 0)
        throw std::runtime_error(argv.front() + " failed (" +
                                 (status ? std::to_string(*status) : "still running") +
                                 "): " + process.Errors());
    return output;
}

std::uint32_t Milliseconds()
{
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

} // namespace

Folder::Folder()
{
    std::string name = (std::filesystem::temp_directory_path() / "blinkorb-XXXXXX").string();
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

Folder::~Folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

test::Process::Environment Socket::Environment() const
{
    return {{"WAYLAND_DISPLAY", name},
            {"XDG_RUNTIME_DIR", runtimeDir.string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_SOCKET", std::nullopt}};
}

Sway::Sway(const raster::Picture& wallpaper) : wallpaper_(folder_.Path() / "wallpaper.png")
{
    // Nobody must reach into the folder, and read what sway reads.
    const std::filesystem::path& folder = folder_.Path();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec);
    socket_.runtimeDir = folder / "run";
    const std::filesystem::path home = folder / "home";
    Own(MakeDirectory(socket_.runtimeDir), 0700);
    Own(MakeDirectory(home), 0700);
    WritePng(wallpaper_, wallpaper);
    const std::filesystem::path config = folder / "config";
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 mode " << WIDTH << "x" << HEIGHT << " bg "
                          << wallpaper_.string() << " fill\n";
    std::filesystem::permissions(wallpaper_, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(config, std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);

    // A clean environment: nothing of the test's own display, session or
    // home leaks in. swaybg is found on the test's PATH.
    const char* path = std::getenv("PATH");
    process_ = std::make_unique<test::Process>(std::vector<std::string>{
        "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home.string(),
        "XDG_RUNTIME_DIR=" + socket_.runtimeDir.string(), "WLR_BACKENDS=headless",
        "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "sway", "--verbose", "-c",
        config.string()});

    // Its log names the socket once it accepts clients.
    const std::regex running("Running compositor on wayland display '([^']+)'");
    std::smatch match;
    std::string log;
    if (!test::Eventually([&] {
            log = process_->Errors();
            return std::regex_search(log, match, running) ||
                   process_->WaitForExit(test::Duration(0));
        }) ||
        match.empty())
        throw std::runtime_error("sway did not start: " + log);
    socket_.name = match[1];
    if (!test::Eventually([&] {
            for (const auto& entry : std::filesystem::directory_iterator(socket_.runtimeDir))
                if (entry.path().filename().string().starts_with("sway-ipc.")) {
                    ipcSocket_ = entry.path().string();
                    return true;
                }
            return false;
        }))
        throw std::runtime_error("sway made no IPC socket: " + process_->Errors());

    if (!test::Eventually([&] { return Screenshot() == wallpaper; }))
        throw std::runtime_error("sway does not show the wallpaper: " + process_->Errors());
}

Sway::~Sway()
{
    Kill();
}

std::string Sway::Message(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> argv{"swaymsg", "-s", ipcSocket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, Environment());
}

std::string Sway::CreateOutput() const
{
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
    if (!test::Eventually([&] { return (after = names()).size() > before.size(); }))
        throw std::runtime_error("sway made no new output");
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
    const std::filesystem::path shot = folder_.Path() / "screenshot.ppm";
    std::vector<std::string> argv{"grim", "-t", "ppm", "-o", output};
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
    for (const std::string& modifier : modifiers)
        argv.insert(argv.end(), {"-M", modifier});
    argv.insert(argv.end(), {"-k", key});
    for (const std::string& modifier : modifiers)
        argv.insert(argv.end(), {"-m", modifier});
    Run(argv, Environment());
}

void Sway::Kill()
{
    process_->Signal(SIGKILL);
    process_->WaitForExit();
}

Weston::Weston()
{
    socket_ = {"wayland-1", MakeDirectory(folder_.Path() / "run")};
    process_ = std::make_unique<test::Process>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--use-pixman",
                                 "--socket=" + socket_.name, "--idle-time=0"},
        test::Process::Environment{{"XDG_RUNTIME_DIR", socket_.runtimeDir.string()},
                                   {"HOME", folder_.Path().string()},
                                   {"XDG_CONFIG_HOME", std::nullopt},
                                   {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"WAYLAND_SOCKET", std::nullopt}});
    if (!test::Eventually([&] {
            return std::filesystem::exists(socket_.runtimeDir / socket_.name) ||
                   process_->WaitForExit(test::Duration(0));
        }) ||
        !std::filesystem::exists(socket_.runtimeDir / socket_.name))
        throw std::runtime_error("weston did not start: " + process_->Errors());
}

struct Pointer::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;

    ~Connection()
    {
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (manager)
            zwlr_virtual_pointer_manager_v1_destroy(manager);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Ends a group of events and waits until the compositor has them.
    void Frame()
    {
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_roundtrip(display) < 0)
            throw std::runtime_error("lost the connection to the compositor");
    }
};

Pointer::Pointer(const Socket& socket, int layoutWidth, int layoutHeight)
    : connection_(std::make_unique<Connection>()), layoutWidth_(layoutWidth),
      layoutHeight_(layoutHeight)
{
    const std::string path = (socket.runtimeDir / socket.name).string();
    connection_->display = wl_display_connect(path.c_str());
    if (!connection_->display)
        throw std::runtime_error("cannot connect to " + path);
    connection_->registry = wl_display_get_registry(connection_->display);
    static const wl_registry_listener listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t) {
            auto* connection = static_cast<Connection*>(data);
            if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
                connection->manager =
                    static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
                        registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(connection_->registry, &listener, connection_.get());
    wl_display_roundtrip(connection_->display);
    if (!connection_->manager)
        throw std::runtime_error("the compositor offers no virtual pointer");
    // The default seat.
    connection_->pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(connection_->manager, nullptr);
    if (wl_display_roundtrip(connection_->display) < 0)
        throw std::runtime_error("the compositor refused a virtual pointer");
}

Pointer::~Pointer() = default;

void Pointer::MoveTo(int x, int y)
{
    zwlr_virtual_pointer_v1_motion_absolute(connection_->pointer, Milliseconds(), std::uint32_t(x),
                                            std::uint32_t(y), std::uint32_t(layoutWidth_),
                                            std::uint32_t(layoutHeight_));
    connection_->Frame();
}

void Pointer::MoveBy(int dx, int dy)
{
    zwlr_virtual_pointer_v1_motion(connection_->pointer, Milliseconds(), wl_fixed_from_int(dx),
                                   wl_fixed_from_int(dy));
    connection_->Frame();
}

void Pointer::Press(Button button, bool down)
{
    const std::uint32_t code = button == Button::Left     ? BTN_LEFT
                               : button == Button::Middle ? BTN_MIDDLE
                                                          : BTN_RIGHT;
    zwlr_virtual_pointer_v1_button(connection_->pointer, Milliseconds(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    connection_->Frame();
}

void Pointer::Click(Button button)
{
    Press(button, true);
    Press(button, false);
}

void Pointer::Wheel(int notches)
{
    // A notch is 15 units of scrolling, as libinput reports a wheel's.
    zwlr_virtual_pointer_v1_axis_source(connection_->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(connection_->pointer, Milliseconds(),
                                          WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(15 * notches), notches);
    connection_->Frame();
}

namespace {

// Memory to share with the compositor, as a file it is given.
struct SharedMemory {
    int file;
    std::size_t size;
    void* pixels = MAP_FAILED;

    explicit SharedMemory(std::size_t bytes)
        : file(memfd_create("blinkorb-screencopy", MFD_CLOEXEC)), size(bytes)
    {
        if (file >= 0 && ftruncate(file, off_t(size)) == 0)
            pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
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

struct Screencopy::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    wl_output* output = nullptr;

    ~Connection()
    {
        if (output)
            wl_output_destroy(output);
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Handles the compositor's events until done holds, with a test's
    // patience.
    void DispatchUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + test::PATIENCE;
        while (!done()) {
            while (wl_display_prepare_read(display) != 0)
                wl_display_dispatch_pending(display);
            wl_display_flush(display);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{wl_display_get_fd(display), POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) != 1) {
                wl_display_cancel_read(display);
                throw std::runtime_error("the compositor did not answer a screencopy");
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                throw std::runtime_error("lost the connection to the compositor");
        }
    }
};

Screencopy::Screencopy(const Socket& socket) : connection_(std::make_unique<Connection>())
{
    const std::string path = (socket.runtimeDir / socket.name).string();
    connection_->display = wl_display_connect(path.c_str());
    if (!connection_->display)
        throw std::runtime_error("cannot connect to " + path);
    connection_->registry = wl_display_get_registry(connection_->display);
    static const wl_registry_listener listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t) {
            auto* connection = static_cast<Connection*>(data);
            const auto bind = [&](const wl_interface& type) {
                return wl_registry_bind(registry, name, &type, 1);
            };
            if (std::strcmp(interface, wl_shm_interface.name) == 0)
                connection->shm = static_cast<wl_shm*>(bind(wl_shm_interface));
            else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0)
                connection->manager = static_cast<zwlr_screencopy_manager_v1*>(
                    bind(zwlr_screencopy_manager_v1_interface));
            else if (std::strcmp(interface, wl_output_interface.name) == 0 && !connection->output)
                connection->output = static_cast<wl_output*>(bind(wl_output_interface));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(connection_->registry, &listener, connection_.get());
    if (wl_display_roundtrip(connection_->display) < 0)
        throw std::runtime_error("lost the connection to the compositor");
    if (!connection_->shm || !connection_->manager || !connection_->output)
        throw std::runtime_error("the compositor offers no screencopy of an output");
}

Screencopy::~Screencopy() = default;

Screencopy::Shot Screencopy::Capture(const raster::Rect& region)
{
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
    const std::unique_ptr<zwlr_screencopy_frame_v1, void (*)(zwlr_screencopy_frame_v1*)> frame(
        zwlr_screencopy_manager_v1_capture_output_region(
            connection_->manager, 0, connection_->output, region.left, region.top,
            region.right - region.left, region.bottom - region.top),
        zwlr_screencopy_frame_v1_destroy);
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &listener, &f);
    connection_->DispatchUntil([&] { return f.described || f.failed; });
    const bool xrgb = f.format == WL_SHM_FORMAT_XRGB8888 || f.format == WL_SHM_FORMAT_ARGB8888;
    const bool xbgr = f.format == WL_SHM_FORMAT_XBGR8888 || f.format == WL_SHM_FORMAT_ABGR8888;
    if (f.failed || !(xrgb || xbgr))
        throw std::runtime_error("the compositor offers no screencopy into 32-bit pixels");

    const SharedMemory memory(std::size_t(f.stride) * std::size_t(f.height));
    const std::unique_ptr<wl_shm_pool, void (*)(wl_shm_pool*)> pool(
        wl_shm_create_pool(connection_->shm, memory.file, std::int32_t(memory.size)),
        wl_shm_pool_destroy);
    const std::unique_ptr<wl_buffer, void (*)(wl_buffer*)> buffer(
        wl_shm_pool_create_buffer(pool.get(), 0, f.width, f.height, f.stride, f.format),
        wl_buffer_destroy);
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer.get());
    connection_->DispatchUntil([&] { return f.ready || f.failed; });
    if (f.failed)
        throw std::runtime_error("the screencopy failed");

    Shot shot{raster::Picture(f.width, f.height), f.shown};
    for (std::int32_t y = 0; y < f.height; ++y) {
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

} // namespace waylandtest
