#include "platform/windows/one_copy.h"

namespace windows {

OneCopy::OneCopy(LPCSTR name) : m_hMutex(::CreateMutexA(nullptr, FALSE, name))
{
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
