// The Wayland screen's answer to whether another program has a window of a
// title: Wayland lets no client see another's surfaces, so copies of ours
// hold a lock file on the display while their window exists, and where the
// compositor lists its toplevel windows, those count too.

#include "platform/screen/wayland/internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace screen::wayland {
namespace {

// The part of a name that may stand in a file's name as it is.
bool Plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void AppendEscaped(std::string& path, std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (Plain(c)) {
            path += c;
        } else {
            path += '%';
            path += HEX[static_cast<unsigned char>(c) >> 4];
            path += HEX[static_cast<unsigned char>(c) & 15];
        }
    }
}

} // namespace

TitleLock::TitleLock(std::string path, FileDescriptor file)
    : path_(std::move(path)), file_(std::move(file))
{
}

std::unique_ptr<TitleLock> TitleLock::Take(const std::string& path)
{
    if (path.empty())
        return nullptr;
    // The file may be removed by its last holder between our opening it and
    // locking it: then the lock is on a file no one else will find.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file || flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            return nullptr;
        struct stat opened {
        }, named{};
        if (fstat(file.get(), &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return std::unique_ptr<TitleLock>(new TitleLock(path, std::move(file)));
    }
    return nullptr;
}

TitleLock::~TitleLock()
{
    // Removed while still held, so that no one locks a file on its way out.
    unlink(path_.c_str());
}

std::string WaylandScreen::LockPath(std::string_view title) const
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime || displayName_.empty())
        return {};
    // The display may be named by a path of its own.
    std::string_view display = displayName_;
    if (const auto slash = display.rfind('/'); slash != std::string_view::npos)
        display.remove_prefix(slash + 1);
    std::string path = std::string(runtime) + '/';
    AppendEscaped(path, display);
    path += '-';
    AppendEscaped(path, title);
    path += ".lock";
    return path;
}

bool WaylandScreen::HasForeignWindow(std::string_view title)
{
    // What the compositor has to say of its windows by now.
    if (!Answered(Roundtrip()))
        return false;
    for (const auto& [handle, toplevel] : toplevels_)
        if (toplevel.title == title)
            return true;
    for (const auto& [id, w] : windows_)
        if (w.title == title && w.lock)
            return false;
    const std::string path = LockPath(title);
    if (path.empty())
        return false;
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return false;
    if (flock(file.get(), LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    flock(file.get(), LOCK_UN);
    return false;
}

void WaylandScreen::AddToplevelManager(wl_registry* registry, std::uint32_t name,
                                       std::uint32_t version)
{
    static const zwlr_foreign_toplevel_handle_v1_listener HANDLE_LISTENER = {
        .title = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                    const char* title) { static_cast<Toplevel*>(data)->pendingTitle = title; },
        .app_id = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {},
        .done =
            [](void* data, zwlr_foreign_toplevel_handle_v1*) {
                auto* toplevel = static_cast<Toplevel*>(data);
                toplevel->title = toplevel->pendingTitle;
            },
        .closed =
            [](void* data, zwlr_foreign_toplevel_handle_v1* handle) {
                static_cast<Toplevel*>(data)->screen->toplevels_.erase(handle);
            },
        .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
    };
    static const zwlr_foreign_toplevel_manager_v1_listener LISTENER = {
        .toplevel =
            [](void* data, zwlr_foreign_toplevel_manager_v1*,
               zwlr_foreign_toplevel_handle_v1* handle) {
                auto* screen = static_cast<WaylandScreen*>(data);
                Toplevel& t = screen->toplevels_[handle];
                t.screen = screen;
                t.handle.reset(handle);
                zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE_LISTENER, &t);
            },
        .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
    };
    toplevelManager_.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u))));
    zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager_.get(), &LISTENER, this);
}

} // namespace screen::wayland
