#include "tools/preview/progress.h"

#include "tools/preview/interruption.h"

#include <cinttypes>
#include <unistd.h>

namespace preview {

namespace {

constexpr auto QUIET_TIME = std::chrono::seconds(1);
// Often enough to see it move, seldom enough to cost nothing.
constexpr auto REFRESH_TIME = std::chrono::milliseconds(250);
// Reading the clock for every tick would cost more than a short run.
constexpr std::int64_t TICKS_BETWEEN_CLOCKS = 64;

} // namespace

Progress::Progress(std::FILE* terminal, std::int64_t total)
    : terminal_(::isatty(fileno(terminal)) ? terminal : nullptr), total_(total),
      start_(Clock::now()), nextShown_(start_ + QUIET_TIME)
{
}

Progress::~Progress()
{
    if (!shown_)
        return;
    std::fputs("\r\033[K", terminal_);
    std::fflush(terminal_);
    SetProgressLineShown(false);
}

void Progress::Done(std::int64_t ticks)
{
    if (!terminal_ || ticks % TICKS_BETWEEN_CLOCKS != 0)
        return;
    const Clock::time_point now = Clock::now();
    if (now < nextShown_)
        return;
    nextShown_ = now + REFRESH_TIME;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Before the line itself: a signal may come as soon as it shows.
    SetProgressLineShown(true);
    shown_ = true;
    std::fprintf(terminal_,
                 "\rblinkorb-preview: tick %" PRId64 " of %" PRId64 ", %.0f ticks/s\033[K", ticks,
                 total_, double(ticks) / seconds);
    std::fflush(terminal_);
}

} // namespace preview
