// blinkorb-preview, run as a user runs it: where its outputs go (links,
// kept modes, a FIFO, standard output), what a signal leaves behind, and its
// progress on a terminal.

#include "tests/support/process.h"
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
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A name as long as a folder allows is written, however little room that
// leaves the temporary file beside it for a name of its own.
TEST(PreviewTest, WritesNamesAsLongAsAFolderAllows)
{
    std::vector<std::string> names;
    for (const std::size_t length : {248, 249, 251, 255})
        names.push_back(std::string(length - 4, 'n') + ".png");
    // Two-byte characters, the shortened name ending within one.
    std::string accented = "x";
    for (int i = 0; i < 125; ++i)
        accented += "\xc3\xa9";
    names.push_back(accented + ".png");
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        ScratchDir dir;
        // The trace's name, as long, starts alike.
        const std::string trace = name.substr(0, name.size() - 4) + ".csv";
        const Outcome run =
            RunPreview({"--size", "32x24", "--out", dir / name, "--trace", dir / trace});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(dir.Names(), (std::set<std::string>{name, trace}));
    }
}

constexpr uid_t NOBODY = 65534;

// Who the tool runs as in tests of permissions: nobody, run by root, who may
// give files to anyone; else the user running the tests, who has no files of
// another user's to try.
struct ToolUser {
    bool root = ::geteuid() == 0;
    uid_t uid = root ? NOBODY : ::geteuid();
    gid_t gid = root ? NOBODY : ::getegid();
    Launch launch =
        root ? Launch{{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {}}
             : Launch{};

    // A folder or file of the given mode, the tool's user's or another's.
    void Own(const std::string& path, mode_t mode, bool users) const
    {
        const bool given = !users || ::chown(path.c_str(), uid, gid) == 0;
        if (!given || ::chmod(path.c_str(), mode) != 0)
            throw std::runtime_error("cannot set the owner and mode of " + path);
    }
};

// An existing file is written only where the user may write it, as the
// shell's ">" would; one the user may write but not replace, for want of a
// folder of the user's or in another user's sticky folder, is written in
// place, keeping its owner and mode. A refusal comes before the run and
// leaves every output as it was.
TEST(PreviewTest, WritesAFileOnlyAsTheUserMay)
{
    const ToolUser user;
    enum Result { REPLACED, IN_PLACE, REFUSED };
    const struct {
        const char* name;
        mode_t folderMode;
        bool folderTheUsers;
        std::optional<mode_t> fileMode; // none: a new file
        bool fileTheUsers;
        Result result;
    } cases[] = {
        {"the user's read-only file in the user's folder", 0755, true, 0444, true, REFUSED},
        {"the user's file in the user's folder", 0755, true, 0640, true, REPLACED},
        {"a new file in the user's folder", 0755, true, {}, true, REPLACED},
        {"a new file in another's folder", 0755, false, {}, false, REFUSED},
        {"a writable file in another's folder", 0755, false, 0666, false, IN_PLACE},
        {"a read-only file in another's folder", 0755, false, 0644, false, REFUSED},
        {"another's writable file in a sticky folder", 01777, false, 0666, false, IN_PLACE},
        {"another's read-only file in a sticky folder", 01777, false, 0644, false, REFUSED},
        {"the user's file in another's sticky folder", 01777, false, 0600, true, REPLACED},
    };
    ScratchDir reference;
    const std::vector<std::string> run{"--size", "96x64", "--ticks", "9"};
    std::vector<std::string> arguments = run;
    arguments.insert(arguments.end(), {"--out", reference / "frame.png"});
    ASSERT_EQ(RunPreview(arguments).status, 0);
    const std::string png = Contents(reference / "frame.png");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!user.root && !(c.folderTheUsers && c.fileTheUsers)) {
            std::printf("not run as root: skipped \"%s\"\n", c.name);
            continue;
        }
        ScratchDir dir;
        ::chmod(dir.Path().c_str(), 0755);
        // The outputs' folder, and a folder of the user's for another output
        // that could be written.
        const std::string folder = dir / "folder", elsewhere = dir / "elsewhere";
        fs::create_directory(folder);
        fs::create_directory(elsewhere);
        const std::string file = folder + "/frame.png";
        if (c.fileMode) {
            std::ofstream(file) << "older\n";
            user.Own(file, *c.fileMode, c.fileTheUsers);
        }
        user.Own(folder, c.folderMode, c.folderTheUsers);
        user.Own(elsewhere, 0755, true);
        struct stat before {};
        ::stat(file.c_str(), &before);

        arguments = run;
        arguments.insert(arguments.end(), {"--trace", elsewhere + "/run.csv", "--out", file});
        const Outcome outcome = RunPreview(arguments, user.launch);

        struct stat after {};
        ::stat(file.c_str(), &after);
        if (c.result == REFUSED) {
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.err,
                      "blinkorb-preview: cannot write " + file + ": Permission denied\n");
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "another output was written";
            EXPECT_TRUE(Contents(file) == (c.fileMode ? "older\n" : "")) << "the file changed";
            EXPECT_EQ(Names(folder),
                      c.fileMode ? std::set<std::string>{"frame.png"} : std::set<std::string>{});
        } else {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            EXPECT_TRUE(Contents(file) == png) << "the output differs from the reference";
            EXPECT_EQ(Names(elsewhere), std::set<std::string>{"run.csv"});
            EXPECT_EQ(Names(folder), std::set<std::string>{"frame.png"});
            if (c.fileMode) {
                EXPECT_EQ(after.st_mode & 07777, *c.fileMode);
                EXPECT_EQ(after.st_uid, before.st_uid);
            }
            // Written in place, the file is the same one.
            EXPECT_EQ(after.st_ino == before.st_ino, c.result == IN_PLACE);
        }
    }
}

// An output written in place holds the whole output or nothing: a run that
// fails, or is ended by a signal, leaves it empty.
TEST(PreviewTest, AFileWrittenInPlaceIsLeftEmptyByARunThatFails)
{
    const ToolUser user;
    if (!user.root)
        GTEST_SKIP() << "needs root, to give the tool a file of another user's";
    ScratchDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string frame = dir / "frame.png", trace = dir / "run.csv";
    for (const std::string& file : {frame, trace}) {
        std::ofstream(file) << "older\n";
        user.Own(file, 0666, false);
    }

    // The last output cannot be written: the run fails at its end.
    const Outcome failed = RunPreview(
        {"--size", "96x64", "--ticks", "9", "--out", frame, "--gif", "/dev/full"}, user.launch);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err, "blinkorb-preview: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(fs::file_size(frame), 0u);

    // Ended once the trace has its first rows.
    const File out(std::tmpfile()), err(std::tmpfile());
    const pid_t pid = StartPreview({"--ticks", "8640000", "--trace", trace}, fileno(out.get()),
                                   fileno(err.get()), user.launch);
    const bool started = test::Eventually([&] { return Contents(trace).starts_with("tick,"); });
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(started) << "no rows in the trace";
    EXPECT_EQ(WaitFor(pid), 128 + SIGTERM);
    EXPECT_EQ(ReadAll(err.get()), "blinkorb-preview: terminated\n");
    EXPECT_EQ(fs::file_size(trace), 0u);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"frame.png", "run.csv"}));
}

// How a long run ended by a signal went: the status (-1 when the signal
// killed it), the signal that killed it, what it said and what files it left.
struct Signalled {
    int status;
    int killedBy;
    std::string out;
    std::string err;
    std::set<std::string> left;
};

// A long run, ended by a signal once its outputs' temporary files exist (by
// then the handler is in place), after a pause. The run would take hours.
Signalled EndBySignal(int signal, std::chrono::milliseconds pause)
{
    ScratchDir dir;
    const File out(std::tmpfile()), err(std::tmpfile());
    const pid_t pid = StartPreview({"--ticks", "8640000", "--out", dir / "frame.png", "--trace",
                                    dir / "run.csv", "--gif", dir / "run.gif"},
                                   fileno(out.get()), fileno(err.get()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dir.Names().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool started = dir.Names().size() == 3;
    if (started)
        std::this_thread::sleep_for(pause);
    ::kill(pid, started ? signal : SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!started)
        throw std::runtime_error("no temporary files within a minute");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            WIFSIGNALED(status) ? WTERMSIG(status) : 0, ReadAll(out.get()), ReadAll(err.get()),
            dir.Names()};
}

// Ended by SIGINT, SIGTERM or SIGHUP, the run leaves none of its temporary
// files, says why in one line and exits with 128 plus the signal's number.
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
        // Past the second after which a terminal would show progress.
        const Signalled run = EndBySignal(c.signal, std::chrono::milliseconds(1200));
        EXPECT_EQ(run.status, 128 + c.signal) << "killed by signal " << run.killedBy;
        EXPECT_EQ(run.left, std::set<std::string>{});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.line);
    }
}

// So does every other signal whose default action ends a process (see
// signal(7)): those that would dump core are let do so once the files are
// gone, the others end the tool with 128 plus their number.
TEST(PreviewTest, EverySignalThatEndsTheToolLeavesNothingBehind)
{
    // No core files from this test.
    const rlimit noCore{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    const struct {
        int signal;
        std::string line;
        bool dumpsCore = false;
    } cases[] = {
        {SIGPIPE, ""}, // its reader has gone
        {SIGUSR1, "blinkorb-preview: ended by SIGUSR1\n"},
        {SIGUSR2, "blinkorb-preview: ended by SIGUSR2\n"},
        {SIGALRM, "blinkorb-preview: ended by SIGALRM\n"},
        {SIGVTALRM, "blinkorb-preview: ended by SIGVTALRM\n"},
        {SIGPROF, "blinkorb-preview: ended by SIGPROF\n"},
        {SIGPOLL, "blinkorb-preview: ended by SIGPOLL\n"},
        {SIGPWR, "blinkorb-preview: ended by SIGPWR\n"},
        {SIGSTKFLT, "blinkorb-preview: ended by SIGSTKFLT\n"},
        {SIGRTMIN, "blinkorb-preview: ended by SIGRTMIN\n"},
        {SIGRTMIN + 3, "blinkorb-preview: ended by SIGRTMIN+3\n"},
        {SIGRTMAX,
         "blinkorb-preview: ended by SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN) + "\n"},
        {SIGQUIT, "blinkorb-preview: ended by SIGQUIT\n", true},
        {SIGABRT, "blinkorb-preview: ended by SIGABRT\n", true},
        {SIGXCPU, "blinkorb-preview: ended by SIGXCPU\n", true},
        {SIGXFSZ, "blinkorb-preview: ended by SIGXFSZ\n", true},
        {SIGTRAP, "blinkorb-preview: ended by SIGTRAP\n", true},
        {SIGSYS, "blinkorb-preview: ended by SIGSYS\n", true},
        {SIGILL, "blinkorb-preview: ended by SIGILL\n", true},
        {SIGSEGV, "blinkorb-preview: ended by SIGSEGV\n", true},
        {SIGBUS, "blinkorb-preview: ended by SIGBUS\n", true},
        {SIGFPE, "blinkorb-preview: ended by SIGFPE\n", true},
    };
    for (const auto& c : cases) {
        // AddressSanitizer's runtime keeps these for its own reports.
        if (ADDRESS_SANITIZER && (c.signal == SIGSEGV || c.signal == SIGBUS || c.signal == SIGFPE))
            continue;
        SCOPED_TRACE("signal " + std::to_string(c.signal));
        const Signalled run = EndBySignal(c.signal, std::chrono::milliseconds(0));
        if (c.dumpsCore) {
            EXPECT_EQ(run.killedBy, c.signal) << "exited with status " << run.status;
        } else {
            EXPECT_EQ(run.status, 128 + c.signal) << "killed by signal " << run.killedBy;
        }
        EXPECT_EQ(run.left, std::set<std::string>{});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.line);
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
