#pragma once

// The window system started afresh on an in-memory screen, as the tests and
// benchmarks run the program.

#include "platform/screen/memory/memory_screen.h"
#include "platform/winapi/host.h"

#include <memory>
#include <utility>

namespace test {

inline screen::MemoryScreen& UseMemoryScreen(raster::Picture desktop)
{
    auto memory = std::make_unique<screen::MemoryScreen>(std::move(desktop));
    screen::MemoryScreen& result = *memory;
    winapi::UseScreen(std::move(memory));
    return result;
}

inline screen::MemoryScreen& UseMemoryScreen(std::int32_t width = 1024, std::int32_t height = 768)
{
    return UseMemoryScreen(raster::Picture(width, height, 0x00304050));
}

} // namespace test
