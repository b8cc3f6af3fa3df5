// The program's entry on Linux: asks the platform for the screen of the
// desktop it runs on, then runs the framework's entry routine, as Windows
// would start it. Its twin for Windows is windows_main.cpp.

#include "platform/afx/afx.h"
#include "platform/screen/desktop_screen.h"
#include "platform/screen/posix/wait.h"
#include "platform/winapi/host.h"
#include "res/resource.h"

#include <string>

int main(int argc, char** argv)
{
    std::unique_ptr<screen::ScreenBackend> screen = screen::OpenDesktopScreen(BLINKORB_NAME);
    if (!screen) {
        // A signal that came while the screen was being opened ends the
        // program as it would have.
        screen::posix::EndByTerminationSignal();
        return 1;
    }
    winapi::UseScreen(std::move(screen));
    // Windows hands over the arguments after the program's name as one line.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    const int code = AfxWinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOW);
    // Windows, grabs and connection go now rather than among the static
    // destructors; on a connection already lost this ends with status 1.
    winapi::UseScreen(nullptr);
    // A signal that ended the run ends the program now that the desktop is
    // as it was.
    screen::posix::EndByTerminationSignal();
    return code;
}
