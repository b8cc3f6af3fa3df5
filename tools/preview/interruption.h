#pragma once

#include <csignal>
#include <string>

namespace preview {

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file
// still open and end the tool with status 128 plus the signal's number, with
// one line on standard error (none for SIGPIPE, whose reader has gone).
void RemoveTemporaryFilesOnSignals();

// Keeps those signals waiting while it lives, so that a file is never
// created or renamed without the handler knowing.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

// A temporary file the handler removes. Its name is kept in storage prepared
// beforehand, since a handler may neither allocate nor lock.
class TemporaryFile {
public:
    // Creates a file named after the pattern, whose last six characters
    // mkstemp replaces; the caller owns the descriptor, open for writing.
    // Sets errno and leaves Descriptor() -1 on failure.
    explicit TemporaryFile(const std::string& pattern);
    // Removes the file unless it was renamed.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return descriptor_; }
    // Puts the file in the target's place; false with errno set on failure.
    bool RenameTo(const std::string& target);

private:
    int slot_ = -1;
    int descriptor_ = -1;
};

// Whether a progress line is on the terminal, so that the handler starts its
// own on a fresh line.
void SetProgressLineShown(bool shown);

} // namespace preview
