#pragma once

// What the host of our window system (the program's entry, a tool or a test)
// sets up around the program: the screen it runs on, an observer of its
// messages and the executable's string resources.

#include "platform/screen/screen_backend.h"
#include "platform/winapi/winapi.h"

#include <functional>
#include <memory>
#include <string_view>

namespace winapi {

// Makes screen the one the window system runs on, which starts afresh: no
// windows, classes, timers or queued messages. Null closes the screen in use.
void UseScreen(std::unique_ptr<screen::ScreenBackend> screen);

// The screen in use, if any.
screen::ScreenBackend* CurrentScreen();

// Called each time a window procedure has returned from a message, sent or
// dispatched, with the window and the message: lets a tool watch a program
// run without changing it. Kept across UseScreen.
using MessageObserver = std::function<void(HWND window, UINT message)>;
void SetMessageObserver(MessageObserver observer);

// The executable's string resources, read through LoadStringA.
void RegisterStringResource(UINT id, std::string_view text);

} // namespace winapi
