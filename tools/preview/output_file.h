#pragma once

#include "tools/preview/interruption.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace preview {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An output the user named. "-" is standard output. A regular file, or a
// path where nothing is yet, appears only once it is complete: it is written
// beside its target under a temporary name, so a run that fails leaves no
// half-written file behind and an older file stays untouched; an existing
// file keeps its mode. A symbolic link is followed, and its target replaced.
// An existing file is written only where the user may write it, as the
// shell's ">" would. One that cannot be replaced (its folder is not the
// user's to write, it is another user's in a sticky folder such as /tmp, or
// a file is mounted over it) is written in place: emptied once the run
// starts, and left empty by a run that fails. Anything else, such as a
// device, a FIFO or a terminal, is written straight through.
class OutputFile {
public:
    // Opens the output at once, so that one that cannot be written is
    // reported before the run; nothing is changed yet.
    explicit OutputFile(std::string name);

    std::FILE* Stream() const { return stream_; }
    // The output as the user knows it, for messages.
    std::string Name() const;

    // Called once every check has passed, before anything is written: a
    // file written in place loses what it held.
    void Begin();
    // Closes the file, reporting any write that failed. Closing every output
    // before committing any keeps a run that fails from leaving some of them.
    void Close();
    // Puts a temporary file in its target's place; keeps a file written in
    // place.
    void Commit();

private:
    std::string name_;
    // The file the temporary one replaces.
    std::string target_;
    std::optional<TemporaryFile> temporary_;
    bool inPlace_ = false;
    std::optional<InPlaceFile> writtenInPlace_;
    File owned_;
    std::FILE* stream_ = nullptr;
};

// Whether two names given for outputs lead to the same file: the same
// existing file by any path or link, the same new path, or standard output
// twice (as "-" or by a name of the file it is).
bool SameOutput(const std::string& first, const std::string& second);

} // namespace preview
