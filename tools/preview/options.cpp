/*
 * Turns the arguments into Options, checking each value as it is read and throwing Failure with a
 * message that names the argument and what was wrong. Flags are taken in order, and each flag that
 * takes a value consumes the next argument. A repeated flag keeps its last value. After the loop,
 * --every without --gif is refused, and no two of the three outputs may lead to one file, as
 * SameOutput decides. --help ends the parse at once, returning what was read so far with help set.
 */
#include "tools/preview/options.h"

#include "tools/preview/failure.h"
#include "tools/preview/output_file.h"

#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>

namespace preview {

// Printed to standard output for --help, and to standard error with status 2 when no output is
// named.
const char USAGE[] =
    "usage: blinkorb-preview [--size WxH] [--ticks N] [--picture IN.png] [--out OUT.png]\n"
    "                        [--trace OUT.csv] [--gif OUT.gif [--every K]]\n"
    "\n"
    "Runs Blinkorb on an in-memory screen whose clock moves on only when the\n"
    "program waits, up to the frame drawn after timer tick N (a tick every\n"
    "10 ms), then ends it with a key press, and exits with its status. At\n"
    "least one output is needed; \"-\" writes one of them to standard output.\n"
    "\n"
    "  --size WxH        the screen, at most 16384 each way (default 1024x768)\n"
    "  --ticks N         the last tick, at most 8640000 (a day); 0 is the\n"
    "                    first frame (default 0)\n"
    "  --picture IN.png  the picture on the screen at the start, of the\n"
    "                    screen's size (default: one made in the program)\n"
    "  --out OUT.png     the screen at the last frame\n"
    "  --trace OUT.csv   the figure after each tick, from 0 to N\n"
    "  --gif OUT.gif     the run as a looping animation, with a frame every\n"
    "  --every K         K ticks from the first one on (default 4)\n";

namespace {

// Large screens are allowed, but not ones that would need gigabytes for a
// mistyped digit.
constexpr std::int32_t MAX_SIDE = 16384;
// A day of the saver's time, a tick every 10 ms: more than anyone needs to
// see, and a bound on the work and the disk space a mistyped digit costs.
constexpr std::int64_t MAX_TICKS = 8'640'000;
// A GIF frame's delay is a 16-bit count of hundredths of a second, and a tick
// is one hundredth.
constexpr int MAX_EVERY = 65535;

// The whole text as a number within [low, high], or nothing.
template <class Number>
std::optional<Number> ParseNumber(std::string_view text, Number low, Number high)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a leading space or plus sign, trailing characters and overflow all fail here:
    // "12a" stops at 'a', so end falls short of the text's end. "-3" parses, since from_chars
    // takes a minus for signed types, but it lies below every low bound used here.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

void ParseSize(std::string_view text, Options& options)
{
    // Only the first lowercase 'x' splits: "640x480x2" leaves "480x2" for the height, which fails
    // because it is not wholly a number. With no 'x', both sides stay empty and the message below
    // is thrown.
    const auto x = text.find('x');
    std::optional<std::int32_t> width, height;
    if (x != std::string_view::npos) {
        width = ParseNumber<std::int32_t>(text.substr(0, x), 1, MAX_SIDE);
        height = ParseNumber<std::int32_t>(text.substr(x + 1), 1, MAX_SIDE);
    }
    if (!width || !height)
        throw Failure("--size takes WxH, each from 1 to " + std::to_string(MAX_SIDE) + ", not '" +
                      std::string(text) + "'");
    options.width = *width;
    options.height = *height;
}

std::string FileName(std::string_view option, std::string_view name)
{
    // An empty argument, such as "" from the shell, is refused here rather than handed on as a
    // path.
    if (name.empty())
        throw Failure(std::string(option) + " needs a file name, not ''");
    return std::string(name);
}

} // namespace

Options ParseOptions(std::span<const char* const> arguments)
{
    Options options;
    bool everyGiven = false;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        const std::string_view name = *argument;
        // Advances the loop's own iterator to the value, so the loop's increment then skips it.
        // For "--ticks 5", name is "--ticks", value() yields "5", and the next round starts after
        // it. Whatever follows is taken as the value, even another flag.
        const auto value = [&]() -> std::string_view {
            if (std::next(argument) == arguments.end())
                throw Failure(std::string(name) + " needs a value");
            return *++argument;
        };
        // Arguments before --help have already been checked and can still throw; those after it
        // are never looked at.
        if (name == "--help") {
            options.help = true;
            return options;
        }
        if (name == "--size") {
            ParseSize(value(), options);
        } else if (name == "--ticks") {
            const std::string_view text = value();
            const auto ticks = ParseNumber<std::int64_t>(text, 0, MAX_TICKS);
            if (!ticks)
                throw Failure("--ticks takes a whole number from 0 to " +
                              std::to_string(MAX_TICKS) + ", not '" + std::string(text) + "'");
            options.ticks = *ticks;
        } else if (name == "--every") {
            const std::string_view text = value();
            // The type is deduced as int from the bounds.
            const auto every = ParseNumber(text, 1, MAX_EVERY);
            if (!every)
                throw Failure("--every takes a whole number from 1 to " +
                              std::to_string(MAX_EVERY) + ", not '" + std::string(text) + "'");
            options.every = *every;
            everyGiven = true;
        } else if (name == "--picture") {
            options.picture = FileName(name, value());
        } else if (name == "--out") {
            options.out = FileName(name, value());
        } else if (name == "--trace") {
            options.trace = FileName(name, value());
        } else if (name == "--gif") {
            options.gif = FileName(name, value());
        } else {
            throw Failure("unknown argument '" + std::string(name) + "' (see --help)");
        }
    }
    // Uses everyGiven, not a comparison with the default, so "--every 4" without --gif is refused
    // too.
    if (everyGiven && !options.gif)
        throw Failure("--every needs --gif");
    // One file cannot hold two outputs: the one renamed last would win.
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--out", &options.out}, {"--trace", &options.trace}, {"--gif", &options.gif}};
    // Each of the three pairs is compared once, and only where both outputs were given. The
    // message ends with the second output's path.
    for (auto first = std::begin(outputs); first != std::end(outputs); ++first) {
        for (auto second = std::next(first); second != std::end(outputs); ++second) {
            if (*first->second && *second->second && SameOutput(**first->second, **second->second))
                throw Failure(std::string(first->first) + " and " + second->first +
                              " name the same file, " + **second->second);
        }
    }
    return options;
}

} // namespace preview
