// blinkorb-preview, run as a user runs it: where its outputs go (links,
// kept modes, a FIFO, standard output), what a signal leaves behind, and its
// progress on a terminal.

#include "tests/tools/preview_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace preview_test {
namespace {

// Outputs go where their names lead: through a link to its target, even one
// not made yet; into an existing file, whose mode stays; straight into a
// FIFO; and to standard output for "-".
TEST(PreviewTest, WritesWhereTheNamesLead)
{
    ScratchDir dir;
    const std::vector<std::string> run{"--size", "96x64", "--ticks", "9"};
    const auto with = [&run](std::vector<std::string> outputs) {
        outputs.insert(outputs.begin(), run.begin(), run.end());
        return outputs;
    };
    ASSERT_EQ(RunPreview(with({"--out", dir / "plain.png", "--trace", dir / "plain.csv"})).status,
              0);
    const std::string png = Contents(dir / "plain.png"), csv = Contents(dir / "plain.csv");

    std::ofstream(dir / "kept.csv") << "older\n";
    ASSERT_EQ(::chmod((dir / "kept.csv").c_str(), 0640), 0);
    fs::create_symlink("kept.csv", dir / "link.csv");
    fs::create_symlink("new.png", dir / "link.png");
    const Outcome linked =
        RunPreview(with({"--out", dir / "link.png", "--trace", dir / "link.csv"}));
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(fs::read_symlink(dir / "link.csv"), "kept.csv");
    EXPECT_EQ(fs::read_symlink(dir / "link.png"), "new.png");
    EXPECT_EQ(Contents(dir / "kept.csv"), csv);
    EXPECT_EQ(Contents(dir / "new.png"), png);
    EXPECT_EQ(fs::status(dir / "kept.csv").permissions(), fs::perms(0640));

    // Open for reading first, so that the tool's opening does not wait; the
    // trace is far smaller than a pipe holds.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    const Outcome piped = RunPreview(with({"--out", "-", "--trace", dir / "fifo"}));
    std::string fromFifo;
    char buffer[4096];
    for (ssize_t length; (length = ::read(reader, buffer, sizeof buffer)) > 0;)
        fromFifo.append(buffer, std::size_t(length));
    ::close(reader);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == png) << "standard output differs from the PNG file";
    EXPECT_EQ(fromFifo, csv);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    // Standard output by the name of its link, here a file already deleted.
    const Outcome named = RunPreview(with({"--trace", "/dev/stdout"}));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, csv);

    EXPECT_EQ(dir.Names(), (std::set<std::string>{"plain.png", "plain.csv", "kept.csv", "link.csv",
                                                  "link.png", "new.png", "fifo"}));
}

// A long run, ended by a signal once its outputs' temporary files exist (by
// then the handler is in place): none is left, the status is 128 plus the
// signal's number, and one line says why. The run would take hours.
TEST(PreviewTest, ASignalLeavesNothingBehind)
{
    const struct {
        int signal;
        const char* line;
    } cases[] = {
        {SIGINT, "blinkorb-preview: interrupted\n"},
        {SIGTERM, "blinkorb-preview: terminated\n"},
        {SIGHUP, "blinkorb-preview: hung up\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        const File out(std::tmpfile()), err(std::tmpfile());
        const pid_t pid = StartPreview({"--ticks", "8640000", "--out", dir / "frame.png", "--trace",
                                        dir / "run.csv", "--gif", dir / "run.gif"},
                                       fileno(out.get()), fileno(err.get()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dir.Names().size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool started = dir.Names().size() == 3;
        // Past the second after which a terminal would show progress.
        if (started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ::kill(pid, started ? c.signal : SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(started) << "no temporary files within a minute";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(dir.Names(), std::set<std::string>{});
        EXPECT_EQ(ReadAll(out.get()), "");
        EXPECT_EQ(ReadAll(err.get()), c.line);
    }
}

// The terminal's output from now until the pattern has appeared, or with
// untilClosed until the tool's end is closed; at most a minute of it.
std::string ReadTerminal(int terminal, const std::regex& pattern, bool untilClosed)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!untilClosed && std::regex_search(text, pattern))
            break;
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t length = ::read(terminal, buffer, sizeof buffer);
        if (length <= 0)
            break; // EIO once the tool has closed its end
        text.append(buffer, std::size_t(length));
    }
    return text;
}

// On a terminal, a run that lasts more than a second says how far it has got
// on one line, rewritten in place; a signal's line starts on a fresh one.
TEST(PreviewTest, ShowsProgressOnATerminal)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(terminal, -1);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int toolEnd = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_NE(toolEnd, -1);
    ScratchDir dir;
    const File out(std::tmpfile());
    const pid_t pid =
        StartPreview({"--ticks", "8640000", "--gif", dir / "run.gif"}, fileno(out.get()), toolEnd);
    ::close(toolEnd);

    const std::regex progress(
        "\rblinkorb-preview: tick [1-9][0-9]* of 8640000, [0-9]+ ticks/s\x1b\\[K");
    const std::string shown = ReadTerminal(terminal, progress, false);
    ::kill(pid, SIGINT);
    const std::string end = ReadTerminal(terminal, progress, true);
    const int status = WaitFor(pid);
    ::close(terminal);

    EXPECT_TRUE(std::regex_search(shown, progress)) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    // The terminal turns each newline into a carriage return and a newline.
    EXPECT_TRUE(
        std::regex_search(shown + end, std::regex("\\[K\r\nblinkorb-preview: interrupted\r\n$")))
        << shown + end;
    EXPECT_EQ(status, 130);
    EXPECT_EQ(dir.Names(), std::set<std::string>{});
}

} // namespace
} // namespace preview_test
