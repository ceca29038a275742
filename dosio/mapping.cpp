#include "dosio/mapping.h"
#include "dosio/mapped.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <ucontext.h>

namespace dosio::mapping {

namespace {

struct region {
    char *base;
    std::int64_t length;
    bool writable;
};

// Looked up on every transfer, so without a lock: each handle is used by one thread at a time,
// and the slot of a handle is only changed by open and close of that handle. Handles beyond the
// table are simply not mapped.
constexpr int table_size = 4096;
std::atomic<region *> regions[table_size];

region *region_of(int h) {
    return h >= 0 && h < table_size ? regions[h].load(std::memory_order_acquire) : nullptr;
}

// File systems whose files other machines change behind a mapping's back.
bool is_remote(long type) {
    constexpr long remote[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x00C36400, // Ceph
        0x5346414F, // AFS
        0x01021997, // 9P
        0x65735546, // FUSE
    };
    for (long r : remote)
        if (type == r) return true;
    return false;
}

bool mapping_wanted() {
    const char *off = std::getenv("DOSIO_NOMAP");
    return !off || *off == '\0' || std::strcmp(off, "0") == 0;
}

// ---- SIGBUS guard -------------------------------------------------------------------------

// A page of a mapped file that was cut short raises SIGBUS when touched. The copy that touches
// it registers here (copies never nest, so one guard a thread); the handler jumps back to it only
// for a fault inside that copy's range of the mapping, and passes every other SIGBUS on to the
// handler installed before.
struct guard {
    sigjmp_buf jump;
    const char *low;
    const char *high;
    sigset_t mask; // the signal mask the copy ran with
};
[[gnu::tls_model("initial-exec")]] thread_local guard copy_guard;
[[gnu::tls_model("initial-exec")]] thread_local bool copy_guarded;
struct sigaction previous_action;
std::once_flag handler_once;

void on_sigbus(int sig, siginfo_t *info, void *context) {
    const char *at = static_cast<const char *>(info->si_addr);
    if (copy_guarded && info->si_code > 0 && at >= copy_guard.low && at < copy_guard.high) {
        copy_guarded = false;
        copy_guard.mask = static_cast<ucontext_t *>(context)->uc_sigmask;
        siglongjmp(copy_guard.jump, 1);
    }
    if (previous_action.sa_flags & SA_SIGINFO) {
        previous_action.sa_sigaction(sig, info, context);
        return;
    }
    if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(sig);
        return;
    }
    // The default action: returning re-runs the faulting access, which now ends the process.
    std::signal(SIGBUS, SIG_DFL);
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_action);
}

// Runs body(ctx) under the thread's guard for [low, high). The jump point saves no signal mask,
// as that would cost a system call per call; the rare fault restores the mask the body ran
// with, which the handler took from its context.
bool run_guarded(const char *low, const char *high, void (*body)(void *), void *ctx) {
    copy_guard.low = low;
    copy_guard.high = high;
    if (sigsetjmp(copy_guard.jump, 0) != 0) {
        pthread_sigmask(SIG_SETMASK, &copy_guard.mask, nullptr);
        return false;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_guarded = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body(ctx);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_guarded = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

struct copy_args {
    void *to;
    const void *from;
    std::size_t n;
};

// memcpy that reports a vanished page of `mapped` (the part of the mapping involved) as false.
bool guarded_copy(void *to, const void *from, std::size_t n, const char *mapped) {
    copy_args a{to, from, n};
    return run_guarded(
        mapped, mapped + n,
        [](void *c) {
            const auto *p = static_cast<copy_args *>(c);
            std::memcpy(p->to, p->from, p->n);
        },
        &a);
}

bool covers(const region *r, std::size_t n, std::int64_t off) {
    return r && off >= 0 &&
           static_cast<std::uint64_t>(off) + n <= static_cast<std::uint64_t>(r->length);
}

} // namespace

void attach(int h, bool writable) {
    if (h < 0 || h >= table_size || !mapping_wanted()) return;
    struct stat st;
    struct statfs fs;
    if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    if (::fstatfs(h, &fs) != 0 || is_remote(static_cast<long>(fs.f_type))) return;
    void *base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size),
                        writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, h, 0);
    if (base == MAP_FAILED) return;
    std::call_once(handler_once, install_handler);
    regions[h].store(new region{static_cast<char *>(base), st.st_size, writable},
                     std::memory_order_release);
}

void detach(int h) {
    if (h < 0 || h >= table_size) return;
    region *r = regions[h].exchange(nullptr, std::memory_order_acq_rel);
    if (!r) return;
    ::munmap(r->base, static_cast<std::size_t>(r->length));
    delete r;
}

outcome read(int h, void *buf, std::size_t n, std::int64_t off) {
    const region *r = region_of(h);
    if (!covers(r, n, off)) return {false, false};
    const char *from = r->base + off;
    return {true, guarded_copy(buf, from, n, from)};
}

outcome write(int h, const void *buf, std::size_t n, std::int64_t off) {
    const region *r = region_of(h);
    if (!covers(r, n, off) || !r->writable) return {false, false};
    char *to = r->base + off;
    return {true, guarded_copy(to, buf, n, to)};
}

bool sync(int h) {
    const region *r = region_of(h);
    return !r || !r->writable ||
           ::msync(r->base, static_cast<std::size_t>(r->length), MS_SYNC) == 0;
}

} // namespace dosio::mapping

namespace dosio {

mapped_view mapping::view(int h) {
    const region *r = region_of(h);
    if (!r) return {};
    return {r->base, r->length, r->writable};
}

bool guarded(const char *low, const char *high, void (*body)(void *), void *ctx) {
    return mapping::run_guarded(low, high, body, ctx);
}

} // namespace dosio
