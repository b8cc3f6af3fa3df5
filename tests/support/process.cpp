/*
 * Runs child programs for the tests and watches what they do. The constructor forks and execs the
 * child with standard input from /dev/null, standard output on a pipe and standard error in an
 * in-memory file. ReadLine splits the pipe's bytes into lines, keeping a partial line in pending_
 * and every whole line in lines_, and WaitForLine is built on it. WaitForExit polls waitpid
 * through Eventually and records status_, which the destructor, Signal and InSystemCall check so
 * that a child already reaped is left alone.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

bool Eventually(const std::function<bool()>& condition, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(Duration(10));
    }
    return true;
}

Process::Process(const std::vector<std::string>& argv, const Environment& environment)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        Fail("pipe");
    // Standard error goes to memory rather than a pipe, so that a child that
    // writes much of it never blocks on a test that reads none.
    errors_ = memfd_create("stderr", MFD_CLOEXEC);
    if (errors_ < 0)
        Fail("memfd_create");

    // Everything the child needs is made before fork: after it, only calls
    // that are safe between fork and exec.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string variable(*e);
        // The inherited copy drops every variable the caller names. A nullopt entry therefore
        // removes it, and a set one, added below, appears only once.
        if (!environment.contains(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : environment)
        if (value)
            variables.push_back(name + "=" + *value);
    std::vector<char*> env;
    for (const std::string& v : variables)
        env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    // Every descriptor made here is O_CLOEXEC, so after exec the child keeps only the three that
    // dup2 copies onto 0, 1 and 2.
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ < 0)
        Fail("fork");
    if (pid_ == 0) {
        dup2(nothing, 0);
        dup2(output[1], 1);
        dup2(errors_, 2);
        execvpe(args[0], args.data(), env.data());
        _exit(127);
    }
    close(nothing);
    close(output[1]);
    // The parent keeps only the read end, so read returns 0 once every process holding the write
    // end has exited: the end of output.
    output_ = output[0];
}

Process::~Process()
{
    // A child already reaped by WaitForExit is not signalled, because its pid may by then name
    // another process.
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(output_);
    close(errors_);
}

std::optional<std::string> Process::ReadLine(Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            return lines_.back();
        }
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buffer, std::size_t(n));
    }
}

bool Process::WaitForLine(std::string_view line, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Each ReadLine gets only what is left of one shared deadline, so lines that do not match
    // never stretch the whole wait beyond timeout.
    while (const auto next =
               ReadLine(std::chrono::duration_cast<Duration>(deadline - Clock::now())))
        if (*next == line)
            return true;
    return false;
}

std::optional<int> Process::WaitForExit(Duration timeout)
{
    Eventually(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_.has_value();
        },
        timeout);
    return status_;
}

void Process::Signal(int signal)
{
    if (!status_)
        kill(pid_, signal);
}

bool Process::InSystemCall(long number) const
{
    if (status_)
        return false;
    // The first field is the call's number while the process is blocked in
    // one; "running" while it runs.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long current = -1;
    return bool(file >> current) && current == number;
}

std::string Process::Errors() const
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // pread leaves the shared file offset untouched, and the child's writes go to that offset, so
    // each call rereads everything from offset 0.
    for (off_t at = 0; (n = pread(errors_, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, std::size_t(n));
    return text;
}

} // namespace test
