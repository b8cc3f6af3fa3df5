// The host's controls (the screen in use, the message observer, the string
// resources), the one lookup of window handles, and the module's calls.

#include "platform/winapi/window_system.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace winapi {
namespace {

std::unique_ptr<WindowSystem>& Instance()
{
    // Created empty on first use. It holds at most one window system, which UseScreen replaces.
    static std::unique_ptr<WindowSystem> instance;
    return instance;
}

MessageObserver& MutableObserver()
{
    static MessageObserver observer;
    return observer;
}

std::map<UINT, std::string>& StringResources()
{
    static std::map<UINT, std::string> strings;
    return strings;
}

} // namespace

WindowSystem* System()
{
    return Instance().get();
}

const MessageObserver& Observer()
{
    return MutableObserver();
}

void UseScreen(std::unique_ptr<ScreenBackend> screen)
{
    // The old system is destroyed before the new one is built, so two never exist together.
    Instance().reset();
    if (screen)
        Instance() = std::make_unique<WindowSystem>(std::move(screen));
}

ScreenBackend* CurrentScreen()
{
    return System() ? &System()->screen() : nullptr;
}

void SetMessageObserver(MessageObserver observer)
{
    MutableObserver() = std::move(observer);
}

void RegisterStringResource(UINT id, std::string_view text)
{
    StringResources()[id] = std::string(text);
}

} // namespace winapi

int WINAPI LoadStringA(HINSTANCE, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    const auto& strings = winapi::StringResources();
    const auto it = strings.find(uID);
    if (it == strings.end() || !lpBuffer || cchBufferMax <= 0)
        return 0;
    // The copy is cut to leave room for the terminator, and the count excludes it: "Hello" in a
    // buffer of 4 gives "Hel" and 3.
    const int length = std::min<int>(int(it->second.size()), cchBufferMax - 1);
    std::memcpy(lpBuffer, it->second.data(), std::size_t(length));
    lpBuffer[length] = '\0';
    return length;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    // Only the null name, meaning the program itself, gets a handle; any named module gives null.
    return lpModuleName ? nullptr : winapi::MODULE_INSTANCE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if ((hModule && hModule != winapi::MODULE_INSTANCE) || !lpFilename || nSize == 0)
        return 0;
    // readlink writes no terminator, so one byte is held back for it, and a longer path is cut to
    // nSize - 1 bytes.
    const ssize_t length = readlink("/proc/self/exe", lpFilename, nSize - 1);
    if (length < 0)
        return 0;
    lpFilename[length] = '\0';
    return DWORD(length);
}
