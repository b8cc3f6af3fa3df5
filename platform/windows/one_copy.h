#pragma once

// Two copies started at the same moment may each look for the other's
// window before either has made one, and both run. A named mutex is made
// and found in one step: of copies started together, exactly one makes it.
// The search for a window of the title stays beside it, for another
// program's window of that title.

#include "platform/win32.h"

namespace windows {

// Claims the title for this process, in this session, while it lives.
class OneCopy {
public:
    explicit OneCopy(LPCSTR title);
    ~OneCopy();
    OneCopy(const OneCopy&) = delete;
    OneCopy& operator=(const OneCopy&) = delete;

    // False when another copy claimed the title first.
    bool Claimed() const { return m_claimed; }

private:
    HANDLE m_hMutex = nullptr;
    bool m_claimed = true;
};

} // namespace windows
