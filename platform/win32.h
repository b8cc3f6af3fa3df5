#pragma once

// The window-system API under its Windows names: the real one on Windows, our
// own everywhere else.

#if defined(BLINKORB_LAYER) && BLINKORB_LAYER < BLINKORB_LAYER_WINAPI
#error "the Windows API is included from a layer below it"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/winapi/winapi.h"
#endif
