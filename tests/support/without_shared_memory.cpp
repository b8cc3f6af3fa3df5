// Runs a program in which memfd_create fails, as on a system where memory to
// share with a compositor cannot be had:
//
//     without_shared_memory PROGRAM [ARGUMENT...]
//
// A seccomp filter answers the call with ENOMEM in the program and all it
// starts; nothing else changes.

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The filter sees the calls of this architecture's numbering, which it checks
// first.
#if defined(__x86_64__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned ARCHITECTURE = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture for this machine"
#endif

sock_filter Statement(unsigned short code, unsigned value)
{
    return {code, 0, 0, value};
}

sock_filter Jump(unsigned short code, unsigned value, unsigned char ifTrue, unsigned char ifFalse)
{
    return {code, ifTrue, ifFalse, value};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    sock_filter filter[] = {
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, ARCHITECTURE, 1, 0),
        Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        Jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
        Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOMEM & SECCOMP_RET_DATA)),
        Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof filter / sizeof filter[0], filter};
    // Without new privileges, a process may filter its own calls.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_shared_memory: seccomp");
        return 127;
    }
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
