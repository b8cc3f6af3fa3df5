#include "tools/preview/output_file.h"

#include "tools/preview/failure.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace preview {

namespace {

constexpr char STANDARD_OUTPUT[] = "-";

[[noreturn]] void FailToWrite(const std::string& name, int error)
{
    throw Failure("cannot write " + name + ": " + std::strerror(error));
}

// The path at the end of a chain of symbolic links, which may not exist yet.
std::string FollowLinks(const std::string& name)
{
    std::string path = name;
    // As many links as the kernel follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
        if (length < 0)
            FailToWrite(name, errno);
        const std::filesystem::path target(std::string(link, std::size_t(length)));
        path = target.is_absolute() ? target.string()
                                    : (std::filesystem::path(path).parent_path() / target).string();
    }
    FailToWrite(name, ELOOP);
}

// A copy of the standard output or error descriptor when it is the pipe,
// terminal or device given, or -1. Opened anew through /dev/stdout, a pipe
// another user made is refused, though the tool holds it already.
int HeldDescriptor(const struct stat& status)
{
    for (const int held : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat heldStatus;
        if (::fstat(held, &heldStatus) == 0 && heldStatus.st_dev == status.st_dev &&
            heldStatus.st_ino == status.st_ino && !S_ISREG(heldStatus.st_mode))
            return ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

std::filesystem::path FolderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder;
}

// A name for a temporary file beside the target, for mkstemp: the target's
// own name and six characters more, the name shortened where need be (not
// inside a UTF-8 character) so that the whole stays within what the folder
// allows.
std::string TemporaryPattern(const std::string& target)
{
    constexpr std::string_view RANDOM = ".XXXXXX";
    std::string name = std::filesystem::path(target).filename().string();
    const long longest = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    const std::size_t room = std::size_t(longest > 0 ? longest : NAME_MAX) - RANDOM.size();
    if (name.size() > room) {
        std::size_t kept = room;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
            --kept;
        name.resize(kept);
    }
    return (std::filesystem::path(target).parent_path() / (name + std::string(RANDOM))).string();
}

bool HasCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

// Whether a file of ours may be renamed over the existing target, as far as
// can be told before trying: a folder we may not write shows when the
// temporary file cannot be made.
bool MayReplace(const std::string& target, const struct stat& status)
{
    // A file mounted over the target, as containers have /etc/hosts, stays
    // where it is.
    struct statx mount {};
    if (::statx(AT_FDCWD, target.c_str(), 0, 0, &mount) == 0 &&
        (mount.stx_attributes_mask & mount.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return false;
    // In a sticky folder, such as /tmp, only the file's owner, the folder's
    // or a user with CAP_FOWNER may replace a file.
    struct stat folder;
    if (::stat(FolderOf(target).c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t user = ::geteuid();
    return status.st_uid == user || folder.st_uid == user || HasCapability(CAP_FOWNER);
}

// An existing file, or else the place where it would be made.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path place;

    bool operator==(const Identity& other) const
    {
        if (exists != other.exists)
            return false;
        return exists ? device == other.device && inode == other.inode : place == other.place;
    }
};

Identity IdentityOf(const std::string& name)
{
    Identity identity;
    struct stat status;
    if (name == STANDARD_OUTPUT ? ::fstat(STDOUT_FILENO, &status) == 0
                                : ::stat(name.c_str(), &status) == 0) {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        return identity;
    }
    std::error_code error;
    const std::filesystem::path place = std::filesystem::absolute(FollowLinks(name), error);
    identity.place = std::filesystem::weakly_canonical(place, error);
    if (error)
        identity.place = place.lexically_normal();
    return identity;
}

} // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name))
{
    if (name_ == STANDARD_OUTPUT) {
        stream_ = stdout;
        return;
    }
    // What the name leads to is asked of the kernel first: the links of
    // /dev/stdout and /proc/self/fd lead to pipes and terminals that have
    // no path of their own.
    struct stat status;
    const bool exists = ::stat(name_.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        FailToWrite(name_, errno);
    if (exists && S_ISDIR(status.st_mode))
        FailToWrite(name_, EISDIR);
    bool straightThrough = exists && !S_ISREG(status.st_mode);
    if (!straightThrough) {
        target_ = FollowLinks(name_);
        // A regular file whose path the links do not give, such as one
        // already deleted, can still be written, though not replaced.
        struct stat targetStatus;
        straightThrough = exists && (::stat(target_.c_str(), &targetStatus) != 0 ||
                                     targetStatus.st_dev != status.st_dev ||
                                     targetStatus.st_ino != status.st_ino);
    }

    int descriptor = -1;
    if (straightThrough) {
        descriptor = HeldDescriptor(status);
        if (descriptor == -1)
            descriptor = ::open(name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (descriptor == -1)
            FailToWrite(name_, errno);
        target_.clear();
    } else {
        // As the shell's ">" would, a file the user may not write is refused,
        // though the folder would let it be replaced.
        if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            FailToWrite(name_, errno);
        if (!exists || MayReplace(target_, status)) {
            temporary_.emplace(TemporaryPattern(target_));
            descriptor = temporary_->Descriptor();
            if (descriptor == -1 && (!exists || (errno != EACCES && errno != EPERM)))
                FailToWrite(name_, errno);
        }
        if (descriptor == -1) {
            // Emptied only by Begin, once nothing can stop the run from
            // starting.
            temporary_.reset();
            target_.clear();
            inPlace_ = true;
            descriptor = ::open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (descriptor == -1)
                FailToWrite(name_, errno);
        } else if (exists) {
            // Run by root over a user's file, the file stays the user's; the
            // owner goes first, as a change of owner clears set-id bits.
            [[maybe_unused]] const int ignored = ::fchown(descriptor, status.st_uid, status.st_gid);
            ::fchmod(descriptor, status.st_mode & 07777);
        } else {
            // mkstemp makes the file private to us; a new file gets the
            // permissions any new file of the user's would.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(descriptor, 0666 & ~mask);
        }
    }
    owned_.reset(::fdopen(descriptor, "wb"));
    if (!owned_) {
        const int error = errno;
        ::close(descriptor);
        FailToWrite(name_, error);
    }
    stream_ = owned_.get();
}

std::string OutputFile::Name() const
{
    return name_ == STANDARD_OUTPUT ? "standard output" : name_;
}

void OutputFile::Begin()
{
    if (!inPlace_)
        return;
    const int descriptor = fileno(stream_);
    writtenInPlace_.emplace(descriptor);
    if (!writtenInPlace_->Live() || ::ftruncate(descriptor, 0) != 0)
        FailToWrite(name_, errno);
}

void OutputFile::Close()
{
    // A write that failed earlier leaves its mark on the stream; one still
    // buffered fails in fclose or fflush.
    bool written = !std::ferror(stream_);
    errno = EIO;
    if (owned_)
        written = std::fclose(owned_.release()) == 0 && written;
    else
        written = std::fflush(stream_) == 0 && written;
    if (!written)
        FailToWrite(Name(), errno);
}

void OutputFile::Commit()
{
    if (writtenInPlace_)
        writtenInPlace_->Keep();
    if (temporary_ && !temporary_->RenameTo(target_))
        FailToWrite(name_, errno);
}

bool SameOutput(const std::string& first, const std::string& second)
{
    return IdentityOf(first) == IdentityOf(second);
}

} // namespace preview
