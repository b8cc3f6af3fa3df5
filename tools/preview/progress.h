#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace preview {

// One line on a terminal, rewritten in place, that says how far a long run
// has got: shown only once the run has taken a second, so that short runs
// stay quiet, and never when the stream is not a terminal.
class Progress {
public:
    Progress(std::FILE* terminal, std::int64_t total);
    // Wipes the line, so that what follows starts clean.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Done(std::int64_t ticks);

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* terminal_;
    std::int64_t total_;
    Clock::time_point start_;
    Clock::time_point nextShown_;
    bool shown_ = false;
};

} // namespace preview
