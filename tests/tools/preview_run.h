#pragma once

// Running blinkorb-preview as a user does, and reading back the files it
// leaves, for the preview tests.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace preview_test {

namespace fs = std::filesystem;

// The names in a directory.
std::set<std::string> Names(const fs::path& directory);

// A directory of the test's own, removed with all it holds.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (fs::path(testing::TempDir()) / "preview-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a directory under " + testing::TempDir());
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

    std::set<std::string> Names() const;

private:
    fs::path path_;
};

inline std::set<std::string> ScratchDir::Names() const
{
    return preview_test::Names(path_);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* file);

struct Outcome {
    int status; // the exit status, or -1 when the tool was killed by a signal
    std::string out;
    std::string err;
};

// How the tool is started, besides its arguments.
struct Launch {
    // A command, such as setpriv or prlimit, that runs the tool.
    std::vector<std::string> wrapper;
    // NAME=value to set, or NAME alone to remove, in the tool's environment.
    std::vector<std::string> environment;
};

// Starts the tool with its standard output and error on the descriptors
// given, and with every signal at its default, whatever the test itself was
// started with (a shell's background job ignores SIGINT).
pid_t StartPreview(const std::vector<std::string>& arguments, int out, int err,
                   const Launch& launch = {});

// The exit status, or -1 when the tool was killed by a signal.
int WaitFor(pid_t pid);

Outcome RunPreview(const std::vector<std::string>& arguments, const Launch& launch = {});

// The tests are built as the tool is, with or without AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// The tool with no more than this much address space or, in an
// AddressSanitizer build, which reserves terabytes of it at its start, no
// allocation larger than this.
Launch WithMemoryLimit(int mebibytes);

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

using Gif = std::unique_ptr<GifFileType, GifCloser>;

Gif ReadGif(const std::string& path);

std::vector<std::string> Lines(const std::string& path);

std::string Contents(const std::string& path);

} // namespace preview_test
