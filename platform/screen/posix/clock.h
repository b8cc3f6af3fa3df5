#pragma once

// The clock of the screens that wait on a real connection, to the
// nanosecond: waking a fraction of a millisecond late on every tick would add
// up.

#include <cstdint>
#include <ctime>

namespace screen::posix {

inline std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The screens' Now().
inline std::int64_t MonotonicMilliseconds()
{
    return MonotonicNanoseconds() / 1'000'000;
}

} // namespace screen::posix
