// The run-time classes and message tables of the tests' windows and
// application.

#include "tests/afx/test_windows.h"

namespace afx_test {

IMPLEMENT_DYNAMIC(CLoggingWnd, CWnd)

BEGIN_MESSAGE_MAP(CLoggingWnd, CWnd)
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
END_MESSAGE_MAP()

IMPLEMENT_DYNAMIC(CTestWnd, CLoggingWnd)

// WM_RBUTTONDOWN is listed twice: the first entry wins.
BEGIN_MESSAGE_MAP(CTestWnd, CLoggingWnd)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_MESSAGE_VOID(WM_RBUTTONDOWN, OnAnyInput)
ON_MESSAGE_VOID(WM_RBUTTONDOWN, OnNested)
ON_WM_MOUSEMOVE()
ON_MESSAGE_VOID(WM_TEST_ANY_A, OnAnyInput)
ON_MESSAGE_VOID(WM_TEST_ANY_B, OnAnyInput)
ON_MESSAGE_VOID(WM_TEST_NESTED, OnNested)
ON_WM_CLOSE()
ON_WM_PAINT()
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
END_MESSAGE_MAP()

} // namespace afx_test
