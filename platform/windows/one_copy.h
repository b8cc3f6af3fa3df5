#pragma once

// Two copies started at the same moment may each look for the other's
// window before either has made one, and both run. A named mutex is made
// and found in one step: of copies started together, exactly one makes it.
// The search for a window of the title stays beside it, for another
// program's window of that title.

#include "platform/win32.h"

namespace windows {

// Claims a name for this process while it lives: "Local\\<title>.OneCopy"
// for one copy per session, as the window search finds windows only on its
// own desktop.
class OneCopy {
public:
    explicit OneCopy(LPCSTR name);
    ~OneCopy();
    OneCopy(const OneCopy&) = delete;
    OneCopy& operator=(const OneCopy&) = delete;

    // False when another copy claimed the name first.
    bool Claimed() const { return m_claimed; }

private:
    HANDLE m_hMutex;
    bool m_claimed;
};

} // namespace windows
