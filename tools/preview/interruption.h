#pragma once

#include <csignal>
#include <string>

namespace preview {

// Makes every signal whose default action ends the process first remove
// every temporary file and empty every output written in place, so that no
// half-written file is left. Then SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the
// real-time signals end the tool with status 128 plus the signal's number;
// those whose default also dumps core (SIGQUIT, SIGABRT, SIGXCPU, SIGXFSZ,
// SIGSEGV, ...) end it by that default. One line on standard error says why
// (none for SIGPIPE, whose reader has gone). A signal the tool was started
// to ignore, or that a sanitizer's runtime already handles, is left alone.
void RemoveTemporaryFilesOnSignals();

// Keeps those signals waiting while it lives, so that a file is never
// created, renamed or released without the handler knowing.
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

// An existing file written in place, which is emptied, by the handler or
// when this goes, unless the run has kept it: it holds either the whole
// output or nothing. It keeps a descriptor of its own, so that the caller
// may close its stream first.
class InPlaceFile {
public:
    // Sets errno and leaves Live() false on failure.
    explicit InPlaceFile(int descriptor);
    ~InPlaceFile();
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    bool Live() const { return slot_ != -1; }
    // The output is complete: it stays as it is.
    void Keep();

private:
    int slot_ = -1;
};

// Whether a progress line is on the terminal, so that the handler starts its
// own on a fresh line.
void SetProgressLineShown(bool shown);

} // namespace preview
