#pragma once

// On a desktop drawn straight to the screen, a window that paints no
// background shows what was under it. Since Windows 8 every window is
// composed from a surface of its own instead, and what the window never
// paints shows black. This gives our windows back what the framework and the
// saver rely on, below both of them, as the X11 screen does for its windows.

#include "platform/win32.h"

namespace windows {

// While it lives, each top-level window of the thread that made it starts
// with what the screen showed: when shown, the screen it comes to cover, as
// it was just before; when it grows while shown, its own picture where it
// had one and the screen where it newly covers it, whether or not the system
// keeps a resized window's picture. Where the screen is drawn straight, this
// changes no pixel. For windows without a frame, the only ones the framework
// makes. One at a time.
class WindowsStartFromScreen {
public:
    WindowsStartFromScreen();
    ~WindowsStartFromScreen();
    WindowsStartFromScreen(const WindowsStartFromScreen&) = delete;
    WindowsStartFromScreen& operator=(const WindowsStartFromScreen&) = delete;

private:
    static LRESULT CALLBACK WatchWindowPositions(int nCode, WPARAM wParam, LPARAM lParam);
    void TakeCopy(HWND hWnd, const WINDOWPOS& pos);
    void PutCopy(HWND hWnd);
    void DropCopy();

    HHOOK m_hHook;
    // Holds the copy, taken when a window is about to change, until it has.
    HDC m_hCopyDC;
    HGDIOBJ m_hOwnBitmap; // the DC's own, selected while it holds no copy
    HBITMAP m_hCopy = nullptr;
    HWND m_hCopyFor = nullptr;
    SIZE m_copySize{};
};

} // namespace windows
