#pragma once

#include "platform/raster/picture.h"
#include "platform/screen/screen_backend.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace screen {

// A screen in memory with a virtual clock. The clock stands still while the
// program works and jumps to the next timer deadline or scripted input as
// soon as the program waits, so a minute of running takes milliseconds.
class MemoryScreen final : public ScreenBackend {
public:
    // The screen starts out showing desktop, the picture that reappears
    // wherever a window goes away.
    explicit MemoryScreen(raster::Picture desktop);

    // Script: input that happens at a given time on the virtual clock. A
    // display change to width x height keeps the desktop where the two
    // overlap and is black where it grew; a size beyond MAX_DISPLAY_SIZE, or
    // below 0, throws std::invalid_argument.
    void At(std::int64_t time, const InputEvent& event);
    void KeyPress(std::int64_t time, int keyCode, bool alt = false);
    void Click(std::int64_t time, MouseButton button, int x, int y);
    void MouseMove(std::int64_t time, int x, int y);

    // At time the primary display changes to desktop's size: the screen
    // keeps what it showed where the two overlap, shows desktop where it
    // grew, and desktop is what reappears from then on.
    void ChangeDisplay(std::int64_t time, raster::Picture desktop);

    // The program is busy for a while: the clock moves on without it.
    void Advance(std::int64_t milliseconds) { now_ += milliseconds; }

    // From now on the screen cannot make windows, as when it runs out of
    // resources.
    void RefuseWindows() { refuseWindows_ = true; }

    // Another program's top-level window with this title: the title is
    // that program's from now on.
    void AddForeignWindow(std::string title) { foreignWindows_.insert(std::move(title)); }

    const raster::Picture& Screen() const { return screen_; }
    const raster::Picture& Desktop() const { return desktop_; }
    bool CursorVisible() const { return cursorVisible_; }
    // Windows of ours that are shown.
    std::size_t VisibleWindows() const;

    std::int32_t Width() override { return screen_.Width(); }
    std::int32_t Height() override { return screen_.Height(); }
    bool CreateWindow(WindowId id, const Rect& rect, std::string_view title, bool topmost) override;
    void ShowWindow(WindowId id, bool visible) override;
    void MoveWindow(WindowId id, const Rect& rect) override;
    void DestroyWindow(WindowId id) override;
    void InvertSpans(WindowId id, std::span<const Span> spans) override;
    void SetCursorVisible(bool visible) override { cursorVisible_ = visible; }
    bool ClaimTitle(std::string_view title) override;
    std::int64_t Now() override { return now_; }
    bool Wait(std::optional<std::int64_t> deadline, InputSink& sink) override;

private:
    struct Scripted {
        InputEvent event;
        // A display change's new desktop.
        std::optional<raster::Picture> desktop;
    };

    // Shows the desktop again where r lies and keep does not.
    void Uncover(const Rect& r, const Rect& keep);
    // Makes desktop the display's from now on.
    void Change(raster::Picture desktop);

    struct WindowState {
        Rect rect;
        bool visible = false;
    };

    raster::Picture desktop_;
    raster::Picture screen_;
    std::map<WindowId, WindowState> windows_;
    std::set<std::string, std::less<>> foreignWindows_;
    std::multimap<std::int64_t, Scripted> script_;
    std::int64_t now_ = 0;
    bool cursorVisible_ = true;
    bool refuseWindows_ = false;
    std::vector<Span> clipped_;
};

} // namespace screen
