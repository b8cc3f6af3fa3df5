#include "platform/windows/one_copy.h"

#include <string>

namespace windows {

OneCopy::OneCopy(LPCSTR title)
{
    // Local: one copy per session, as the window search finds windows only
    // on its own desktop.
    const std::string name = std::string("Local\\") + title + ".OneCopy";
    m_hMutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    // A mutex the system cannot make guards nothing: the window search
    // alone decides then.
    m_claimed = ::GetLastError() != ERROR_ALREADY_EXISTS;
}

OneCopy::~OneCopy()
{
    if (m_hMutex)
        ::CloseHandle(m_hMutex);
}

} // namespace windows
