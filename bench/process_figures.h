#pragma once

// What the benchmarks of the whole program read about its processes and the
// machine, from /proc, and how they print it: processor time, peak memory,
// the load average, when a process ends, and a row beside its goal.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    int get() const { return fd_; }

private:
    int fd_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The fields of /proc/<pid>/stat after the command's name, which may hold
// spaces: [0] is the state, [1] the parent, [11] and [12] user and system
// time in clock ticks.
inline std::vector<std::string> StatFields(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    if (fields.size() < 13)
        throw std::runtime_error("cannot read the state of process " + std::to_string(pid));
    return fields;
}

// Processor time, both ways the kernel counts it.
struct ProcessorTime {
    // User and system time from /proc/<pid>/stat, in clock ticks of 10 ms:
    // a fifth of the saver's goal over the run, so only a rough check.
    Seconds ticked{};
    // Time on a processor from /proc/<pid>/schedstat, in nanoseconds.
    Seconds exact{};
};

inline ProcessorTime ProcessorTimeSoFar(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    std::istringstream schedstat(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
    long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds))
        throw std::runtime_error("no schedstat for process " + std::to_string(pid));
    return {Seconds(double(std::stoll(fields[11]) + std::stoll(fields[12])) /
                    double(sysconf(_SC_CLK_TCK))),
            Seconds(double(nanoseconds) / 1e9)};
}

// Percent of one core used between two readings, exactly and in ticks.
inline std::pair<double, double> Load(const ProcessorTime& from, const ProcessorTime& to,
                                      Seconds over)
{
    return {100 * (to.exact - from.exact) / over, 100 * (to.ticked - from.ticked) / over};
}

// The harnesses keep their children's ids to themselves; they are ours,
// running the program of that name.
inline pid_t ChildNamed(const std::string& name)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (const dirent* entry = readdir(proc.get())) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0 || ReadFile("/proc/" + std::string(entry->d_name) + "/comm") != name + "\n")
            continue;
        if (std::stoi(StatFields(pid)[1]) == getpid())
            return pid;
    }
    throw std::runtime_error("no child process named " + name);
}

inline double PeakMemoryMiB(pid_t pid)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return double(std::stoll(line.substr(6))) / 1024;
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

inline std::string LoadAverage()
{
    std::istringstream loadavg(ReadFile("/proc/loadavg"));
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A process, to learn when it ends without reaping it: its harness does
// that.
class Ending {
public:
    explicit Ending(pid_t pid) : process_(int(syscall(SYS_pidfd_open, pid, 0)))
    {
        if (process_.get() < 0)
            throw std::runtime_error("pidfd_open failed");
    }

    // When it ended; nullopt if it still runs after timeout.
    std::optional<Clock::time_point> Wait(std::chrono::milliseconds timeout) const
    {
        pollfd ended{process_.get(), POLLIN, 0};
        if (poll(&ended, 1, int(timeout.count())) != 1)
            return std::nullopt;
        return Clock::now();
    }

private:
    Descriptor process_;
};

inline void Row(const char* what, const std::string& value, const char* goal,
                std::optional<bool> met)
{
    std::printf("  %-34s %12s   %-16s %s\n", what, value.c_str(), goal,
                !met ? "" : (*met ? "met" : "MISSED"));
}

inline std::string Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace bench
