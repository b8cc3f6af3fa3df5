// The program's entry on Windows: the framework's entry routine with what
// Windows hands over. Its twin for Linux is linux_main.cpp.

#include "platform/afx/afx.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
