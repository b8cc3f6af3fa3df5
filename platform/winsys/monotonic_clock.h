#pragma once

// The clock of the screens that wait on a real connection, and waits on it
// to the nanosecond: waking a fraction of a millisecond late on every tick
// would add up.

#include <cstdint>
#include <ctime>

namespace winsys {

inline std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What is left until deadlineNs on that clock, as ppoll takes it: none once
// it has passed.
inline timespec TimeLeftUntil(std::int64_t deadlineNs)
{
    const std::int64_t left = deadlineNs - MonotonicNanoseconds();
    if (left <= 0)
        return {};
    return {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
}

} // namespace winsys
