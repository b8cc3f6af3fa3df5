#pragma once

// Programs run as children of a test, and waiting for what they do, with the
// patience a busy machine needs.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test {

using Duration = std::chrono::milliseconds;

// Long enough for a busy two-core machine: a test that waits this long has
// failed.
inline constexpr Duration PATIENCE{20'000};

// Asks again and again until condition holds; false if it never did.
bool Eventually(const std::function<bool()>& condition, Duration timeout = PATIENCE);

// A program run as a child, its standard output read line by line and its
// standard error kept.
class Process {
public:
    // Environment variables to set for the child, or to remove (nullopt).
    using Environment = std::map<std::string, std::optional<std::string>>;

    explicit Process(const std::vector<std::string>& argv, const Environment& environment = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Kills the child if it still runs.
    ~Process();

    // The next line of standard output; nullopt at its end or on time-out.
    std::optional<std::string> ReadLine(Duration timeout = PATIENCE);
    // Reads lines until this one; false at the end of the output or on
    // time-out.
    bool WaitForLine(std::string_view line, Duration timeout = PATIENCE);
    // Every line read so far.
    const std::vector<std::string>& Lines() const { return lines_; }

    // The exit status, 128 + the signal's number for a child killed by one;
    // nullopt if it still runs when the time is up.
    std::optional<int> WaitForExit(Duration timeout = PATIENCE);
    void Signal(int signal);
    pid_t Pid() const { return pid_; }
    // Whether it is blocked in this system call (a number of
    // <sys/syscall.h>), as /proc shows it: waiting where the test expects.
    bool InSystemCall(long number) const;
    // Everything written to standard error so far.
    std::string Errors() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int output_ = -1;
    int errors_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Of programs started together, waits until all but one have ended, and
// gives the one left running; null if more than one still runs when the
// time is up, or if none does.
Process* OneLeftRunning(const std::vector<std::unique_ptr<Process>>& processes,
                        Duration timeout = PATIENCE);

} // namespace test
