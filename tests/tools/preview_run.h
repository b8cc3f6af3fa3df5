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

    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(path_))
            names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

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

// Starts the tool with its standard output and error on the descriptors
// given, and with the signals it handles at their defaults, whatever the test
// itself was started with (a shell's background job ignores SIGINT).
pid_t StartPreview(const std::vector<std::string>& arguments, int out, int err);

// The exit status, or -1 when the tool was killed by a signal.
int WaitFor(pid_t pid);

Outcome RunPreview(const std::vector<std::string>& arguments);

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

using Gif = std::unique_ptr<GifFileType, GifCloser>;

Gif ReadGif(const std::string& path);

std::vector<std::string> Lines(const std::string& path);

std::string Contents(const std::string& path);

} // namespace preview_test
