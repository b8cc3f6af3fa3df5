#include "platform/screen/dbus/portal_screenshot.h"

#include "platform/screen/dbus/bus.h"
#include "platform/screen/posix/clock.h"
#include "platform/screen/posix/wait.h"
#include "platform/screen/screen_backend.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace screen::dbus {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// The first time, the desktop asks the user whether applications may take
// screenshots, and the answer is a person's: long enough to read the question
// and decide. A portal that has not answered by then is not going to, and the
// saver runs over black rather than not at all.
constexpr std::int64_t ANSWER_TIMEOUT_MS = 120'000;

// Why there is no picture, and what the user can do about it, where the
// cause does not say.
PictureAnswer Refused(std::string cause, std::string_view remedy = {})
{
    std::string line = "no picture of the desktop: " + std::move(cause);
    if (!remedy.empty())
        line += "; " + std::string(remedy);
    return {std::nullopt, line + "; the saver runs over black"};
}

constexpr std::string_view ALLOW =
    "allow applications to take screenshots in GNOME Settings → Privacy";

// The request object the portal makes for our call: its path is known before
// the call, so that its answer cannot come before we listen for it.
std::string RequestPath(sd_bus* bus, const std::string& token)
{
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique)
        return {};
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
}

// "file:///a%20b.png" → "/a b.png"; empty for any other kind of address.
std::string FilePath(std::string_view uri)
{
    constexpr std::string_view SCHEME = "file://";
    if (!uri.starts_with(SCHEME))
        return {};
    uri.remove_prefix(SCHEME.size());
    // A host, if named, is this one's.
    const auto slash = uri.find('/');
    if (slash == std::string_view::npos)
        return {};
    uri.remove_prefix(slash);
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            const char c = char(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            // A path with a zero byte in it names no file.
            if (c == '\0')
                return {};
            path += c;
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

// A PNG file as XRGB8888, or nothing with the reason in failure.
std::optional<DesktopPicture> ReadPng(const std::string& path, std::string& failure)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        failure = std::string("cannot read the portal's picture ") + path + ": " + image.message;
        return std::nullopt;
    }
    // Every output together is at most as large as a display each way, as
    // far as the saver is concerned.
    if (image.width < 1 || image.height < 1 || image.width > std::uint32_t(MAX_DISPLAY_SIZE) ||
        image.height > std::uint32_t(MAX_DISPLAY_SIZE)) {
        png_image_free(&image);
        failure = "the portal's picture has a size no screen has: " + std::to_string(image.width) +
                  "x" + std::to_string(image.height);
        return std::nullopt;
    }
    // Blue, green, red, alpha in memory: a little-endian 0xAARRGGBB, whose
    // alpha is then dropped.
    image.format = PNG_FORMAT_BGRA;
    DesktopPicture picture{std::int32_t(image.width), std::int32_t(image.height), {}};
    picture.pixels.resize(std::size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(),
                               std::int32_t(image.width * 4), nullptr)) {
        failure = std::string("cannot read the portal's picture ") + path + ": " + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    for (std::uint32_t& p : picture.pixels)
        p &= 0xFFFFFF;
    return picture;
}

// The output's part of a picture of the whole layout, at the output's pixels:
// each of them takes the layout's pixel under its middle.
DesktopPicture OutputsPart(const DesktopPicture& whole, const LayoutPart& part)
{
    DesktopPicture picture{part.width, part.height, {}};
    picture.pixels.resize(std::size_t(part.width) * std::size_t(part.height));
    const double layoutWidth = std::max(part.layout.Width(), 1);
    const double layoutHeight = std::max(part.layout.bottom - part.layout.top, 1);
    const auto source = [](std::int32_t pixel, std::int32_t pixels, std::int32_t start,
                           std::int32_t extent, std::int32_t layoutStart, double layoutExtent,
                           std::int32_t picture) {
        const double logical = start + (pixel + 0.5) * extent / pixels;
        const auto at = std::int32_t((logical - layoutStart) * picture / layoutExtent);
        return std::clamp(at, 0, picture - 1);
    };
    const std::int32_t outputWidth = part.output.Width();
    const std::int32_t outputHeight = part.output.bottom - part.output.top;
    std::vector<std::int32_t> columns(std::size_t(part.width));
    for (std::int32_t x = 0; x < part.width; ++x)
        columns[std::size_t(x)] = source(x, part.width, part.output.left, outputWidth,
                                         part.layout.left, layoutWidth, whole.width);
    for (std::int32_t y = 0; y < part.height; ++y) {
        const std::int32_t row = source(y, part.height, part.output.top, outputHeight,
                                        part.layout.top, layoutHeight, whole.height);
        const std::uint32_t* from = whole.pixels.data() + std::size_t(row) * whole.width;
        std::uint32_t* to = picture.pixels.data() + std::size_t(y) * part.width;
        for (std::int32_t x = 0; x < part.width; ++x)
            to[x] = from[columns[std::size_t(x)]];
    }
    return picture;
}

// What the portal has said so far.
struct Exchange {
    std::string requestPath;
    Slot response;
    bool replied = false;
    std::string callFailure;
    bool answered = false;
    std::uint32_t code = 2;
    std::string uri;
};

int OnResponse(sd_bus_message* message, void* data, sd_bus_error*)
{
    auto& exchange = *static_cast<Exchange*>(data);
    exchange.answered = true;
    if (sd_bus_message_read(message, "u", &exchange.code) < 0 ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* uri = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0)
            return 0;
        if (std::string_view(key) == "uri" && sd_bus_message_read(message, "v", "s", &uri) >= 0)
            exchange.uri = uri;
        else if (sd_bus_message_skip(message, "v") < 0)
            return 0;
        if (sd_bus_message_exit_container(message) < 0)
            return 0;
    }
    return 0;
}

int Listen(sd_bus* bus, Exchange& exchange, const std::string& path)
{
    exchange.requestPath = path;
    sd_bus_slot* slot = nullptr;
    const int r =
        sd_bus_match_signal(bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                            "Response", OnResponse, &exchange);
    exchange.response.reset(slot);
    return r;
}

int OnReply(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto& exchange = *static_cast<Exchange*>(data);
    exchange.replied = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                   SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            exchange.callFailure = "no desktop portal runs (install xdg-desktop-portal-gnome)";
        else if (sd_bus_error_has_names(error, SD_BUS_ERROR_UNKNOWN_METHOD,
                                        SD_BUS_ERROR_UNKNOWN_INTERFACE))
            exchange.callFailure = "the desktop portal takes no screenshots (install "
                                   "xdg-desktop-portal-gnome)";
        else
            exchange.callFailure = std::string("the desktop portal failed: ") +
                                   (error->message ? error->message : error->name);
        return 0;
    }
    const char* handle = nullptr;
    if (sd_bus_message_read(reply, "o", &handle) < 0)
        exchange.callFailure = "the desktop portal's answer is not understood";
    else if (handle != exchange.requestPath) {
        // A portal older than handle tokens names its own request: its
        // answer cannot have come yet, as it comes after this reply.
        Listen(sd_bus_message_get_bus(reply), exchange, handle);
    }
    return 0;
}

} // namespace

PictureAnswer TakePortalScreenshot(const LayoutPart& part)
{
    std::string failure;
    const Bus bus = OpenSessionBus(failure);
    if (!bus)
        return Refused(failure);
    const std::string token = "blinkorb" + std::to_string(getpid());
    Exchange exchange;
    if (const std::string path = RequestPath(bus.get(), token);
        path.empty() || Listen(bus.get(), exchange, path) < 0)
        return Refused("cannot listen to the desktop portal on the session bus");
    sd_bus_slot* call = nullptr;
    int r = sd_bus_call_method_async(bus.get(), &call, PORTAL, PORTAL_PATH,
                                     "org.freedesktop.portal.Screenshot", "Screenshot", OnReply,
                                     &exchange, "sa{sv}", "", 2, "handle_token", "s", token.c_str(),
                                     "interactive", "b", 0);
    const Slot callSlot(call);
    if (r < 0)
        return Refused(std::string("cannot ask the desktop portal: ") + std::strerror(-r));
    const std::int64_t deadline = posix::MonotonicNanoseconds() + ANSWER_TIMEOUT_MS * 1'000'000;
    while (!exchange.answered && exchange.callFailure.empty()) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0)
            return Refused(std::string("the session bus failed: ") + std::strerror(-r));
        if (r > 0)
            continue;
        std::uint64_t busTimeout = UINT64_MAX;
        std::int64_t until = deadline;
        if (sd_bus_get_timeout(bus.get(), &busTimeout) >= 0 && busTimeout != UINT64_MAX)
            until = std::min<std::int64_t>(until, std::int64_t(busTimeout) * 1'000);
        const posix::WaitResult wait =
            posix::WaitFor(sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), until);
        if (wait.outcome == posix::WaitOutcome::Terminated)
            return {};
        if (wait.outcome == posix::WaitOutcome::TimedOut &&
            posix::MonotonicNanoseconds() >= deadline)
            return Refused("the desktop portal did not answer in " +
                               std::to_string(ANSWER_TIMEOUT_MS / 60'000) + " minutes",
                           ALLOW);
    }
    if (!exchange.callFailure.empty())
        return Refused(exchange.callFailure);
    // The file is ours to remove, read or not: nothing of the saver's is left
    // behind.
    const std::string path = FilePath(exchange.uri);
    struct Removal {
        const std::string& path;
        ~Removal()
        {
            if (!path.empty())
                unlink(path.c_str());
        }
    } removal{path};
    if (exchange.code == 1)
        return Refused("the screenshot was refused", ALLOW);
    if (exchange.code != 0)
        return Refused("the desktop portal may not take screenshots for applications", ALLOW);
    if (path.empty())
        return Refused("the desktop portal gave no file for its picture");
    std::optional<DesktopPicture> whole = ReadPng(path, failure);
    if (!whole)
        return Refused(failure);
    return {OutputsPart(*whole, part), {}};
}

} // namespace screen::dbus
