/*
 * Passes each file operation to the Env given by base(), first asking whether a test wants that
 * call to fail. A countdown that comes due makes the call return -1 with errno set, and real
 * failures are noted in the same per-thread variables, so last_failure() and last_errno() serve
 * both. Arming calls set the countdowns and armed_, and clear() resets them. The services in
 * dosio.h reach all this through the one object that faults() returns.
 */
#include "dosio/fault_env.h"

#include "dosio/mapped.h"
#include "fault/alloc.h"

#include <cerrno>
#include <mutex>

namespace dosio {

namespace {

// Kept per thread, so a failure in one thread does not replace the reason another is about to
// report.
thread_local op last_failed_op = op::open;
thread_local int last_failed_errno = 0;

// Indexed by the value of op, so the order must be that of the enum in dosio/failure.h; a new
// operation needs its name at the same place.
const char *const op_names[] = {"open",   "create", "read",   "write", "seek", "close",
                                "commit", "remove", "rename", "alloc", "find", "lock"};

// A call's result, with the operation and the system's reason noted when it is a failure.
template <class T> T noted(T result, op o) {
    if (result == -1) {
        last_failed_op = o;
        last_failed_errno = errno;
    }
    return result;
}

// A transfer's result: a short read has no reason (the end of the file), a short write has the
// one of the write that stopped it (a full disk).
long noted_transfer(long result, std::size_t asked, op o) {
    if (result >= 0 && static_cast<std::size_t>(result) < asked)
        last_failed_errno = o == op::read ? 0 : errno;
    return noted(result, o);
}

} // namespace

op last_failure() {
    return last_failed_op;
}

int last_errno() {
    return last_failed_errno;
}

// Takes the reason from errno, so a caller that finds the error itself sets errno first, as
// pread() does with EINVAL.
int failed(op o) {
    last_failed_op = o;
    last_failed_errno = errno;
    return -1;
}

// Allocation has its countdown in the fault library, the other operations have theirs in this
// object; clear() has to reset both. n counts calls from the arming on, and the last argument of
// arm() tells one failure from failing onward.
void FaultEnv::fail_nth(op o, int n) {
    armed_.store(true, std::memory_order_relaxed);
    if (o == op::alloc)
        fault::fail_alloc(n, false);
    else
        countdown_of(o).arm(n, false);
}

void FaultEnv::fail_from(op o, int n) {
    armed_.store(true, std::memory_order_relaxed);
    if (o == op::alloc)
        fault::fail_alloc(n, true);
    else
        countdown_of(o).arm(n, true);
}

void FaultEnv::short_write_nth(int n) {
    armed_.store(true, std::memory_order_relaxed);
    short_write_.arm(n, false);
}

void FaultEnv::clear() {
    for (fault::countdown &c : countdowns_)
        c.clear();
    short_write_.clear();
    fault::clear_alloc();
    armed_.store(false, std::memory_order_relaxed);
}

// Asking is counting: each call moves the countdown of o, so an operation must ask exactly once.
// When it is due, errno is set as well as the thread's note, because callers may look at either.
bool FaultEnv::due(op o) {
    if (!(o == op::alloc ? fault::alloc_fails() : countdown_of(o).due())) return false;
    last_failed_op = o;
    last_failed_errno = errno = o == op::alloc ? ENOMEM : EIO;
    return true;
}

void FaultEnv::arm_from_environment() {
    for (const fault::armed &a : fault::from_environment())
        for (int o = 0; o < op_count; ++o) {
            // Names are compared with op_names, so a name that is not listed arms nothing.
            // Allocation entries are passed over in this loop.
            if (a.op != op_names[o] || static_cast<op>(o) == op::alloc) continue;
            armed_.store(true, std::memory_order_relaxed);
            if (a.short_write) {
                // Short writes have a countdown of their own, apart from that of failing writes;
                // for another operation the entry sets none.
                if (static_cast<op>(o) == op::write) short_write_.arm(a.n, false);
            } else {
                countdowns_[o].arm(a.n, a.onward);
            }
        }
}

int FaultEnv::open(const std::string &path, open_for how) {
    if (due(op::open)) return -1;
    return noted(base().open(path, how), op::open);
}

int FaultEnv::create(const std::string &path, create_how how) {
    if (due(op::create)) return -1;
    return noted(base().create(path, how), op::create);
}

int FaultEnv::close(int h) {
    if (due(op::close)) {
        base().close(h); // the handle is gone either way, as after a failed DOS close
        return -1;
    }
    return noted(base().close(h), op::close);
}

long FaultEnv::read(int h, void *buf, std::size_t n) {
    if (due(op::read)) return -1;
    return noted_transfer(base().read(h, buf, n), n, op::read);
}

// A short write is a full disk: half of it stored, at least one byte fewer.
long FaultEnv::write(int h, const void *buf, std::size_t n) {
    if (due(op::write)) return -1;
    // Reached only when the write was not made to fail, so a failed write does not move the
    // short-write countdown.
    if (!short_write_.due()) return noted_transfer(base().write(h, buf, n), n, op::write);
    // Half rounded down: 512 bytes asked stores 256, and 1 byte asked stores none, so the count is
    // below n whenever n is not 0.
    const long put = base().write(h, buf, n / 2);
    // Set after the real write, which may change errno, and before noted_transfer(), which reads
    // it.
    errno = ENOSPC;
    return noted_transfer(put, n, op::write);
}

// A positioned transfer counts as one seek and then one read or write.
long FaultEnv::pread(int h, void *buf, std::size_t n, std::int64_t off) {
    // The order matters for the counts: when the seek is due, || stops there and the read is not
    // counted.
    if (due(op::seek) || due(op::read)) return -1;
    // Refused here and noted as a seek failure, as in seek(); passed on, it would be noted as a
    // failed read. Both countdowns have already moved by then.
    if (off < 0) {
        errno = EINVAL;
        return failed(op::seek);
    }
    return noted_transfer(base().pread(h, buf, n, off), n, op::read);
}

long FaultEnv::pwrite(int h, const void *buf, std::size_t n, std::int64_t off) {
    if (due(op::seek) || due(op::write)) return -1;
    if (off < 0) {
        errno = EINVAL;
        return failed(op::seek);
    }
    // The third countdown in turn: seek, write, then short write, each moved only when the ones
    // before it let the call through.
    if (!short_write_.due()) return noted_transfer(base().pwrite(h, buf, n, off), n, op::write);
    const long put = base().pwrite(h, buf, n / 2, off);
    errno = ENOSPC;
    return noted_transfer(put, n, op::write);
}

std::int64_t FaultEnv::seek(int h, std::int64_t off) {
    if (due(op::seek)) return -1;
    if (off < 0) {
        errno = EINVAL;
        return failed(op::seek);
    }
    return noted(base().seek(h, off), op::seek);
}

std::int64_t FaultEnv::size(int h) {
    // No operation stands for asking the size, so no fault lands here and a -1 leaves
    // last_failure() unchanged.
    return base().size(h);
}

int FaultEnv::commit(int h) {
    if (due(op::commit)) return -1;
    return noted(base().commit(h), op::commit);
}

int FaultEnv::lock(int h) {
    if (due(op::lock)) return -1;
    return noted(base().lock(h), op::lock);
}

int FaultEnv::lock_shared(int h) {
    if (due(op::lock)) return -1;
    return noted(base().lock_shared(h), op::lock);
}

int FaultEnv::unlock(int h) {
    // Never made to fail, so an armed lock fault counts only lock() and lock_shared(). A real
    // failure is still noted under op::lock.
    return noted(base().unlock(h), op::lock);
}

std::string FaultEnv::opened_path(int h) {
    return base().opened_path(h);
}

std::int64_t FaultEnv::link_count(int h) {
    return base().link_count(h);
}

int FaultEnv::copy_attributes(int from, int to) {
    return base().copy_attributes(from, to);
}

int FaultEnv::remove(const std::string &path) {
    if (due(op::remove)) return -1;
    return noted(base().remove(path), op::remove);
}

int FaultEnv::rename(const std::string &from, const std::string &to) {
    if (due(op::rename)) return -1;
    return noted(base().rename(from, to), op::rename);
}

int FaultEnv::rename_noreplace(const std::string &from, const std::string &to) {
    if (due(op::rename)) return -1;
    // When the target exists the result is name_taken, which is not noted as a failure; callers
    // must test for it apart from -1.
    return noted(base().rename_noreplace(from, to), op::rename);
}

int FaultEnv::same_file(int h, const std::string &path) {
    return base().same_file(h, path);
}

// Holds are no DOS service, and no fault lands on them.
int FaultEnv::hold(int h) {
    return base().hold(h);
}

int FaultEnv::unhold(int h) {
    return base().unhold(h);
}

int FaultEnv::hold_dir(const std::string &dir) {
    return base().hold_dir(dir);
}

void FaultEnv::release_dir(int d) {
    base().release_dir(d);
}

void FaultEnv::keep(const std::string &path) {
    base().keep(path);
}

int FaultEnv::default_mode(int h) {
    return base().default_mode(h);
}

void FaultEnv::map(int h) {
    base().map(h);
}

// The directory's commit.
int FaultEnv::sync_dir(const std::string &dir) {
    if (due(op::commit)) return -1;
    return noted(base().sync_dir(dir), op::commit);
}

file_status FaultEnv::status(const std::string &path, bool follow) {
    return base().status(path, follow);
}

bool FaultEnv::list_dir(const std::string &dir, std::vector<std::string> &names) {
    return base().list_dir(dir, names);
}

std::string FaultEnv::current_dir() {
    return base().current_dir();
}

std::string FaultEnv::canonical(const std::string &path) {
    return base().canonical(path);
}

// The lambda runs once, when the first caller arrives, and other threads wait for it. Arming
// inside it means no call can slip through before the countdowns are set.
FaultEnv &faults() {
    // Armed as it is made (in builds for tests), so that a call costs no more than the check
    // of a local static.
    static FaultEnv &process_switch = []() -> FaultEnv & {
        static FaultEnv made;
#ifdef VORN_FAULT_SWITCH
        made.arm_from_environment();
#endif
        return made;
    }();
    return process_switch;
}

bool faults_idle() {
    return faults().idle();
}

} // namespace dosio
