// The program's entry on Windows: the framework's entry routine with what
// Windows hands over, on a window system whose windows start with the screen
// they cover, as the saver's window relies on, once per session: a copy
// started while another runs, even at the same moment, ends at once. Its
// twin for Linux is linux_main.cpp.

#include "platform/afx/afx.h"
#include "platform/windows/one_copy.h"
#include "platform/windows/screen_copy.h"
#include "res/resource.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    const windows::OneCopy oneCopy("Local\\" BLINKORB_TITLE ".OneCopy");
    if (!oneCopy.Claimed())
        return 0;
    const windows::WindowsStartFromScreen startFromScreen;
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
