// The Wayland screen's claim of a title: Wayland lets no client see
// another's surfaces, so copies of ours hold a lock file on the display for
// the title they claimed, and where the compositor lists its toplevel
// windows, another program's window of that title holds it too.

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

std::unique_ptr<TitleLock> TitleLock::Take(const std::string& path, bool& heldElsewhere)
{
    heldElsewhere = false;
    if (path.empty())
        return nullptr;
    // The file may be removed by its last holder between our opening it and
    // locking it: then the lock is on a file no one else will find.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file)
            return nullptr;
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            heldElsewhere = errno == EWOULDBLOCK;
            return nullptr;
        }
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

bool WaylandScreen::ClaimTitle(std::string_view title)
{
    // What the compositor has to say of its windows by now. One that does
    // not answer ends the program with its own line, not as a copy that
    // found another.
    if (!Answered(Roundtrip()))
        return true;
    for (const auto& [handle, toplevel] : toplevels_)
        if (toplevel.title == title)
            return false;
    if (claims_.contains(title))
        return true;
    // The lock is taken, not looked at: of copies started at the same
    // moment, one takes it and the others find it taken.
    bool heldElsewhere = false;
    std::unique_ptr<TitleLock> lock = TitleLock::Take(LockPath(title), heldElsewhere);
    if (heldElsewhere)
        return false;
    // Without a place for the lock the claim stands unguarded, as a copy
    // that can tell no other apart runs.
    claims_.emplace(title, std::move(lock));
    return true;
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
