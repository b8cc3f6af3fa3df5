// KWin's screenshot service: the picture is asked for with one end of a
// pipe, which KWin fills after (or while) it answers the call. A picture is
// larger than a pipe holds, so the pipe is read while the call is pending.

#include "platform/screen/dbus/kwin_screenshot.h"

#include "platform/screen/dbus/bus.h"
#include "platform/screen/posix/clock.h"
#include "platform/screen/posix/wait.h"
#include "platform/screen/screen_backend.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace screen::dbus {
namespace {

constexpr char SERVICE[] = "org.kde.KWin";
constexpr char PATH[] = "/org/kde/KWin/ScreenShot2";
constexpr char INTERFACE[] = "org.kde.KWin.ScreenShot2";
constexpr char NOT_AUTHORIZED[] = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";

// The most a picture may hold, as a pool of shared memory may: a service
// that describes or sends more is not believed.
constexpr std::uint64_t MAX_PICTURE_BYTES = INT32_MAX;

// QImage's formats, in which KWin describes the picture: all of them four
// bytes a pixel, 0xAARRGGBB in the machine's order, as XRGB8888 is.
enum QImageFormat : std::uint32_t {
    RGB32 = 4,
    ARGB32 = 5,
    ARGB32_PREMULTIPLIED = 6,
};

class Pipe {
public:
    Pipe()
    {
        if (pipe2(ends_.data(), O_CLOEXEC) == 0)
            fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        else
            ends_ = {-1, -1};
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        CloseReading();
        CloseWriting();
    }

    explicit operator bool() const { return ends_[0] >= 0; }
    int Reading() const { return ends_[0]; }
    int Writing() const { return ends_[1]; }
    void CloseReading() { Close(ends_[0]); }
    // Once the call holds its own copy: the pipe ends when KWin closes its.
    void CloseWriting() { Close(ends_[1]); }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    std::array<int, 2> ends_;
};

struct Description {
    std::string type;
    std::uint32_t width = 0, height = 0, stride = 0, format = 0;
};

// Reads the reply's a{sv}, keeping what describes the picture.
bool Describe(sd_bus_message* reply, Description& d)
{
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
        return false;
    for (;;) {
        const int entry = sd_bus_message_enter_container(reply, 'e', "sv");
        if (entry < 0)
            return false;
        if (entry == 0)
            break;
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_read(reply, "s", &key) < 0 ||
            sd_bus_message_peek_type(reply, &type, &contents) < 0)
            return false;
        const std::string_view name = key;
        std::uint32_t* number = name == "width"    ? &d.width
                                : name == "height" ? &d.height
                                : name == "stride" ? &d.stride
                                : name == "format" ? &d.format
                                                   : nullptr;
        int read = 0;
        if (number && contents && std::string_view(contents) == "u") {
            read = sd_bus_message_read(reply, "v", "u", number);
        } else if (name == "type" && contents && std::string_view(contents) == "s") {
            const char* text = nullptr;
            read = sd_bus_message_read(reply, "v", "s", &text);
            if (read >= 0)
                d.type = text;
        } else {
            read = sd_bus_message_skip(reply, "v");
        }
        if (read < 0 || sd_bus_message_exit_container(reply) < 0)
            return false;
    }
    return sd_bus_message_exit_container(reply) >= 0;
}

std::string WhyNotDescribed(const Description& d)
{
    const auto fits = [](std::uint32_t size) { return size >= 1 && size <= MAX_DISPLAY_SIZE; };
    if (d.type != "raw")
        return "a picture of type \"" + d.type + "\"";
    if (!fits(d.width) || !fits(d.height))
        return "a picture of " + std::to_string(d.width) + "x" + std::to_string(d.height) +
               " pixels";
    if (d.format != RGB32 && d.format != ARGB32 && d.format != ARGB32_PREMULTIPLIED)
        return "a picture in QImage format " + std::to_string(d.format);
    if (std::uint64_t(d.stride) < std::uint64_t(d.width) * 4)
        return "rows of " + std::to_string(d.stride) + " bytes for " + std::to_string(d.width) +
               " pixels";
    if (std::uint64_t(d.stride) * d.height > MAX_PICTURE_BYTES)
        return "a picture of " + std::to_string(std::uint64_t(d.stride) * d.height) +
               " bytes, more than a screen holds";
    return {};
}

// The .desktop file that grants the program KWin's screenshots, where the
// install puts it beside the executable KWin sees.
std::string GrantFile()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return BLINKORB_DESKTOP_FILE_FROM_EXE;
    return (exe.parent_path() / BLINKORB_DESKTOP_FILE_FROM_EXE).lexically_normal().string();
}

std::string Refused(std::string_view why)
{
    return std::string("no picture of the desktop from KWin (") + std::string(why) +
           "): the saver runs over black";
}

sd_bus_message* NewCall(sd_bus* bus, const OutputPlace& output, int fd)
{
    sd_bus_message* call = nullptr;
    const char* method = output.name.empty() ? "CaptureArea" : "CaptureScreen";
    if (sd_bus_message_new_method_call(bus, &call, SERVICE, PATH, INTERFACE, method) < 0)
        return nullptr;
    Message owned(call);
    const int placed = output.name.empty() ? sd_bus_message_append(call, "iiuu", output.x, output.y,
                                                                   std::uint32_t(output.width),
                                                                   std::uint32_t(output.height))
                                           : sd_bus_message_append(call, "s", output.name.c_str());
    // The output's own pixels, whatever its scale; the cursor is not part of
    // the desktop the saver covers.
    if (placed < 0 ||
        sd_bus_message_append(call, "a{sv}", 2, "native-resolution", "b", 1, "include-cursor", "b",
                              0) < 0 ||
        sd_bus_message_append(call, "h", fd) < 0)
        return nullptr;
    return owned.release();
}

} // namespace

PictureAnswer TakeKWinScreenshot(const OutputPlace& output, std::int64_t timeoutMs)
{
    const std::int64_t deadline = posix::MonotonicNanoseconds() + timeoutMs * 1'000'000;
    std::string failure;
    const Bus bus = OpenSessionBus(failure);
    if (!bus)
        return {std::nullopt, Refused(failure)};
    Pipe pipe;
    if (!pipe)
        return {std::nullopt, Refused(std::string("no pipe: ") + std::strerror(errno))};

    struct Pending {
        bool answered = false;
        Message reply;
    } pending;
    Message call(NewCall(bus.get(), output, pipe.Writing()));
    sd_bus_slot* slot = nullptr;
    if (!call || sd_bus_call_async(
                     bus.get(), &slot, call.get(),
                     [](sd_bus_message* reply, void* data, sd_bus_error*) {
                         auto* p = static_cast<Pending*>(data);
                         p->answered = true;
                         p->reply.reset(sd_bus_message_ref(reply));
                         return 0;
                     },
                     // Ours is the time-out that counts.
                     &pending, std::uint64_t(timeoutMs + 1000) * 1000) < 0)
        return {std::nullopt, Refused("the call could not be made")};
    const Slot callSlot(slot);
    // The call holds a copy of the pipe's end until it is sent: the pipe
    // ends, as KWin closes its copy, only once ours are gone.
    call.reset();
    pipe.CloseWriting();

    // The picture's bytes as they come, in the memory of its pixels: its
    // rows are closed up in place once all have come, so that no second copy
    // of it is ever held.
    std::vector<std::uint32_t> pixels;
    std::size_t received = 0;
    bool ended = false;
    Description d;
    std::uint64_t expected = 0;
    for (;;) {
        for (int r; (r = sd_bus_process(bus.get(), nullptr)) != 0;)
            if (r < 0)
                return {std::nullopt, Refused("the session bus went away")};
        if (pending.answered && !expected) {
            sd_bus_message* reply = pending.reply.get();
            if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
                if (sd_bus_error_has_name(e, NOT_AUTHORIZED))
                    return {std::nullopt,
                            Refused("KWin grants it only to a program whose installed .desktop "
                                    "file names it and has X-KDE-DBUS-Restricted-Interfaces=" +
                                    std::string(INTERFACE) + "; install " + GrantFile() +
                                    " with the program")};
                if (sd_bus_error_has_names(e, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                           SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                           SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_OBJECT,
                                           SD_BUS_ERROR_UNKNOWN_INTERFACE))
                    return {std::nullopt,
                            Refused(std::string(INTERFACE) + " is not on the session bus")};
                return {std::nullopt, Refused(e->message && *e->message ? e->message
                                              : e->name                 ? e->name
                                                                        : "an error")};
            }
            if (!Describe(reply, d))
                return {std::nullopt, Refused("its answer could not be read")};
            if (const std::string why = WhyNotDescribed(d); !why.empty())
                return {std::nullopt, Refused("it gave " + why)};
            expected = std::uint64_t(d.stride) * (d.height - 1) + std::uint64_t(d.width) * 4;
            pixels.reserve((expected + 3) / 4);
        }
        if (expected && (ended || received >= expected))
            break;
        std::array<pollfd, 2> fds = {
            pollfd{sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), 0},
            pollfd{ended ? -1 : pipe.Reading(), POLLIN, 0}};
        const posix::WaitResult waited = posix::WaitFor(fds, deadline);
        if (waited.outcome == posix::WaitOutcome::Terminated)
            return {};
        if (waited.outcome == posix::WaitOutcome::TimedOut)
            return {std::nullopt,
                    Refused("it gave none in " + std::to_string(timeoutMs / 1000) + " seconds")};
        if (fds[1].revents == 0)
            continue;
        // All that is there now, in steps of a pipe's size, and no more than
        // the picture once it is known.
        for (;;) {
            constexpr std::size_t STEP = 64 * 1024;
            const std::size_t wanted = expected ? expected - std::min(received, expected) : STEP;
            if (wanted == 0)
                break;
            if (received + wanted > MAX_PICTURE_BYTES)
                return {std::nullopt, Refused("it sent more than a picture holds")};
            pixels.resize(std::max(pixels.size(), (received + wanted + 3) / 4));
            const ssize_t got =
                read(pipe.Reading(), reinterpret_cast<char*>(pixels.data()) + received, wanted);
            if (got > 0) {
                received += std::size_t(got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || errno != EAGAIN)
                ended = true;
            break;
        }
    }
    if (received < expected)
        return {std::nullopt, Refused("it gave " + std::to_string(received) + " of " +
                                      std::to_string(expected) + " bytes")};
    auto* bytes = reinterpret_cast<char*>(pixels.data());
    for (std::uint32_t y = 1; y < d.height; ++y)
        std::memmove(bytes + std::size_t(y) * d.width * 4, bytes + std::size_t(y) * d.stride,
                     std::size_t(d.width) * 4);
    pixels.resize(std::size_t(d.width) * d.height);
    return {DesktopPicture{std::int32_t(d.width), std::int32_t(d.height), std::move(pixels)}, {}};
}

} // namespace screen::dbus
