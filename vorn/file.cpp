/*
 * Opens, creates, searches, changes and scans keyed files by turning object calls into calls on
 * the engine core. Opening and creating both end by decoding the header into f_, whose handle and
 * geometry the later calls work from. A record operation checks its arguments, sets up a
 * call_state on its own stack, calls the core with it, and reads the record number or error code
 * back out of it; fail() turns a code into a thrown error naming the file. The count turns_,
 * shared by File and held_turn, tells the core whether the writers' lock is already held.
 * block_cursor walks the index block by block for the scans.
 */
#include "vorn/file.h"

#include "dosio/dosio.h"
#include "dosio/work_file.h"
#include "vorn/core.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// The state of one engine call on a File: what the DOS interface keeps in module variables
// lives here, on the caller's stack, so that no two calls share anything.
struct call_state {
    std::int32_t rec = -1;
    std::int16_t err = 0;
    char key[max_keysize];
    char hbuf[hblock_size];
    char run[core::run_bytes];
    // Built over the members above, so it stays declared after them: what the core stores through
    // s is read back as rec, key, hbuf and err.
    core::state s{rec, key, hbuf, err, run};

    // `locked`: the File holds a turn, so the call takes none of its own.
    explicit call_state(bool locked) {
        s.locked = locked;
        s.fill_hbuf = false;
    }
    // A copy's s would still lead to the buffers of the call_state it was copied from.
    call_state(const call_state &) = delete;
    call_state &operator=(const call_state &) = delete;
};

// `path` as given when its last component has an extension (".vrn" or another), else with
// `ext` added.
std::string with_extension(const std::string &path, const char *ext) {
    // Only a dot after the last separator counts: in "a.b/phones" the slash is at 3, the search
    // starts at 4 and finds none, so the extension is added. "phones." has a dot and stays as it
    // is.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.find('.', base) == std::string::npos ? path + ext : path;
}

// The key ends at its NUL, but data is taken by length: a record may hold zero bytes anywhere, and
// the padding belongs to it.
record make_record(std::int32_t number, const char *key, const char *data, int recsize) {
    return {number, key, std::string(data, static_cast<std::size_t>(recsize))};
}

// Writes the whole new file of geometry g into h: the header area, the zeroed index and the
// zeroed data. 0, or the code of the failed write.
int write_new_file(int h, const geometry &g, const std::string &name) {
    // The zeros are taken on the device at once rather than written.
    const auto failed = write_new_layout(
        make_header(g, name.c_str()),
        [h](const layout_piece &p) {
            if (!p.bytes)
                return dosio::append_zeros(h, p.offset, static_cast<std::int64_t>(p.size)) == 0;
            return dosio::pwrite(h, p.bytes, p.size, p.offset) == static_cast<long>(p.size);
        },
        zero_pieces::whole);
    // A failure in an index block has its own code; one in any other part of the layout is
    // reported as a record write.
    if (failed) return *failed == layout_part::block ? code::block_write_failed
                                                     : code::record_write_failed;
    return dosio::commit(h) == 0 ? 0 : code::commit_failed;
}

} // namespace

namespace {

// The codes whose failure is that of a system call, with errno to tell why.
bool from_system_call(const std::error_code &c) {
    // The values below mean something only in the engine's category; another category may use the
    // same numbers for other errors.
    if (c.category() != engine_category()) return false;
    switch (c.value()) {
    case code::open_failed:
    case code::record_seek_failed:
    case code::record_read_failed:
    case code::record_write_failed:
    case code::block_read_failed:
    case code::block_write_failed:
    case code::create_failed:
    case code::commit_failed: return true;
    default: return false;
    }
}

} // namespace

// The system's reason is picked up here, at construction, so the error must be made before another
// dosio call can change it.
error::error(std::error_code code, std::string file)
    : error(code, std::move(file), from_system_call(code) ? dosio::last_errno() : 0) {}

// The base takes a copy of file before it is moved into file_, and what_ starts from the base's
// finished text, so the order of these initialisers matters.
error::error(std::error_code code, std::string file, int sys_errno)
    : std::system_error(code, file), file_(std::move(file)), sys_errno_(sys_errno),
      what_(std::system_error::what()) {
    if (sys_errno_ != 0) what_ += std::string(": ") + std::strerror(sys_errno_);
}

File File::open(const std::string &path, open_mode mode) {
    const std::string name = with_extension(path, ".VRN");
    const int h = mode == open_mode::read_only ? dosio::open_readonly(name.c_str())
                                               : dosio::open_shared(name.c_str());
    if (h < 0) throw error(engine_error(code::open_failed), name);
    fildef fd{};
    ft f;
    // The handle has no owner until the File is made, so this path closes it by hand.
    if (!core::read_header(h, fd, f)) {
        dosio::close(h);
        throw error(engine_error(code::bad_header), name);
    }
    return File(dosio::resolve(name.c_str()), f, mode);
}

namespace {

// The single limits are tested first, so that create_layout() only works on values within them;
// the layout as a whole must then still fit. A NUL in the name is refused because the name is
// handed on as a C string and would be cut there.
void check_options(const create_options &options, const std::string &target) {
    const bool name_sound = !options.name.empty() &&
                            options.name.size() <= max_descriptive_name &&
                            options.name.find('\0') == std::string::npos;
    const bool sizes_sound = options.key_length >= 1 && options.key_length <= max_key_length &&
                             options.record_size >= min_recsize &&
                             options.record_size <= max_recsize && options.records >= 0;
    if (!name_sound || !sizes_sound) throw error(engine_error(code::bad_layout), target);
    if (!create_layout(options.key_length, options.record_size, options.records).fits())
        throw error(engine_error(code::bad_layout), target);
}

} // namespace

File File::create(const std::string &path, const create_options &options) {
    const std::string target = with_extension(path, ".vrn");
    check_options(options, target);
    // An early answer that spares writing a file for nothing; place() below decides for good.
    if (dosio::exists(target.c_str())) throw error(engine_error(code::file_exists), target);
    const std::string linux_path = dosio::resolve(target.c_str());
    dosio::work_file work(linux_path);
    File made = create(work, target, options);
    // The name is taken only while it is free: a file made meanwhile is never replaced.
    const int placed = work.place(linux_path);
    if (placed == dosio::name_taken) throw error(engine_error(code::file_exists), target);
    if (placed != 0) throw error(engine_error(code::create_failed), target);
    return made;
}

File File::create(dosio::work_file &work, const std::string &name, const create_options &options) {
    // Checked here too, since callers may come straight to this overload with a work file of their
    // own.
    check_options(options, name);
    if (!work.ok()) throw error(engine_error(code::create_failed), name);
    const geometry g = create_layout(options.key_length, options.record_size, options.records);
    if (const int failure = write_new_file(work.handle(), g, options.name))
        throw error(engine_error(failure), name);
    // Up to here work owns the handle; from here on this function must close it or pass it to the
    // File.
    const int h = work.release();
    fildef fd{};
    ft f;
    // The entry is decoded from the header just written, as open() does it, rather than filled in
    // from g.
    if (dosio::seek(h, 0) != 0 || !core::read_header(h, fd, f)) {
        dosio::close(h);
        throw error(engine_error(code::bad_header), name);
    }
    return File(dosio::resolve(name.c_str()), f, open_mode::read_write);
}

File::File(File &&other) noexcept
    : path_(std::move(other.path_)), f_(other.f_), mode_(other.mode_), turns_(other.turns_) {
    // With handle -1 the source's destructor closes nothing, and the lock's count goes along with
    // the handle that holds the lock.
    other.f_.handle = -1;
    other.turns_ = 0;
}

File &File::operator=(File &&other) noexcept {
    // Without this test a self-assignment would close the very handle it is about to keep.
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        f_ = other.f_;
        mode_ = other.mode_;
        turns_ = other.turns_;
        other.f_.handle = -1;
        other.turns_ = 0;
    }
    return *this;
}

File::~File() {
    close();
}

// May be called again at no cost: handle -1 marks the object as closed.
void File::close() noexcept {
    // Closing the handle gives back a lock it holds.
    if (f_.handle >= 0) dosio::close(f_.handle);
    f_.handle = -1;
    turns_ = 0;
}

// The new file is opened, and locked if a turn is held, before the old handle is let go. A throw
// on the way destroys only fresh and leaves this object as it was. The held_turn objects point to
// this File, not to its handle, so they stay good.
void File::reopen() {
    File fresh = open(path_, mode_);
    if (turns_ > 0) {
        if (const std::int16_t code = core::take_turn(fresh.f_, code::block_read_failed))
            fresh.fail(code);
        fresh.turns_ = turns_;
    }
    dosio::close(f_.handle);
    f_ = fresh.f_;
    // Ownership has passed to f_; otherwise fresh's destructor would close the handle now in use.
    fresh.f_.handle = -1;
    fresh.turns_ = 0;
}

held_turn File::turn() {
    writable();
    // Only the first turn takes the lock, and it is counted only once taken. Two nested turns
    // bring the count to 2; the inner end leaves 1, and the outer one reaches 0 and gives the lock
    // back.
    if (turns_ == 0)
        if (const std::int16_t code = core::take_turn(f_, code::block_read_failed)) fail(code);
    ++turns_;
    return held_turn(this);
}

held_turn &held_turn::operator=(held_turn &&other) noexcept {
    if (this != &other) {
        // If both turns are of the same File, the count drops from 2 to 1 here, so the lock is not
        // given up in between.
        end();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

void held_turn::end() noexcept {
    if (!file_) return;
    // The count may already be 0, because close() and a move reset it; there is then no lock to
    // give back through this File.
    if (file_->turns_ > 0 && --file_->turns_ == 0) core::give_turn(file_->f_);
    file_ = nullptr;
}

const ft &core::entry(const File &f) {
    return f.f_;
}

// For the codes of failed system calls the error reads the last errno, so call this straight after
// the failure.
void File::fail(int code) const {
    throw error(engine_error(code), path_);
}

std::string File::name() const {
    return f_.fname;
}

std::int64_t File::file_size() const {
    return file_length(f_);
}

bool File::key_storable(std::string_view key) const {
    return vorn::key_storable(f_, key);
}

void File::writable() const {
    if (mode_ == open_mode::read_only) fail(code::read_only);
}

// out must have room for recsize bytes. With a recsize of 32, 8 bytes of data are followed by 24
// zeros.
void File::pad(std::string_view data, char *out) const {
    if (data.size() > static_cast<std::size_t>(f_.recsize)) fail(code::data_too_long);
    std::memcpy(out, data.data(), data.size());
    std::memset(out + data.size(), 0, static_cast<std::size_t>(f_.recsize) - data.size());
}

std::optional<record> File::find(std::string_view key) const {
    record r;
    if (!find(key, r)) return std::nullopt;
    return r;
}

bool File::find(std::string_view key, record &into) const {
    // A key that cannot fit a slot cannot be in the file, so it counts as not found, without a
    // read.
    if (!key_fits(f_, key)) return false;
    call_state cs(turn_held());
    // The record goes straight into `into`.
    into.data.resize(static_cast<std::size_t>(f_.recsize));
    switch (core::read_key(f_, cs.s, key.data(), key.size(), into.data.data())) {
    case result::ok:
        into.number = cs.rec;
        into.key.assign(key);
        return true;
    case result::not_found: return false;
    default: fail(cs.err);
    }
}

std::vector<record> File::find_all(std::string_view key) const {
    std::vector<record> out;
    if (!key_fits(f_, key)) return out;
    // One call_state serves the whole loop, since it carries the place where the next lookup goes
    // on; a new one for each pass would find the first record again.
    call_state cs(turn_held());
    char data[max_recsize];
    // A continued lookup in an index without a never-used slot comes round to the first
    // record again.
    for (;;) {
        const std::int16_t rc = core::read_key(f_, cs.s, key.data(), key.size(), data);
        if (rc == result::not_found) return out;
        if (rc != result::ok) fail(cs.err);
        // With the key at records 5 and 9, a third lookup that comes round gives 5 again, which
        // equals the first number, and the list is complete.
        if (!out.empty() && cs.rec == out.front().number) return out;
        out.push_back(make_record(cs.rec, cs.key, data, f_.recsize));
    }
}

std::optional<record> File::read(std::int32_t recno) const {
    call_state cs(turn_held());
    // Here rec is an input: it names the record to read.
    cs.rec = recno;
    char data[max_recsize];
    if (core::read_rec(f_, cs.s, data) != result::ok) fail(cs.err);
    // The slot's first byte tells its state, so a deleted or never-used slot gives nothing
    // although its data was read.
    if (!slot_live(cs.key[0])) return std::nullopt;
    return make_record(recno, cs.key, data, f_.recsize);
}

// The order of the checks decides which error wins: read only, then data too long, then the key.
void File::storable(std::string_view key, std::string_view data, char *buf) const {
    writable();
    pad(data, buf);
    if (!key_storable(key)) fail(code::key_too_long);
}

std::int32_t File::insert(std::string_view key, std::string_view data) {
    char buf[max_recsize];
    storable(key, data, buf);
    call_state cs(turn_held());
    const std::int16_t rc = core::write_key(f_, cs.s, key.data(), key.size(), buf);
    // A full index is told by the result itself rather than by err, so rc is what gets reported.
    if (rc == result::index_full) fail(rc);
    if (rc != result::ok) fail(cs.err);
    return cs.rec;
}

std::int32_t File::put(std::string_view key, std::string_view data) {
    char buf[max_recsize];
    storable(key, data, buf);
    call_state cs(turn_held());
    // One turn for the lookup and the write, so that no other writer adds the key between.
    const core::write_turn turn(f_, cs.s, code::block_read_failed);
    if (!turn.ok()) fail(cs.err);
    char old[max_recsize];
    // A hit leaves the record's number in cs.rec, which write_rec() then rewrites; a miss goes on
    // to add the key. Either way cs.rec ends as the number returned. The old data is not used.
    std::int16_t rc = core::read_key(f_, cs.s, key.data(), key.size(), old);
    if (rc == result::ok)
        rc = core::write_rec(f_, cs.s, buf);
    else if (rc == result::not_found)
        rc = core::write_key(f_, cs.s, key.data(), key.size(), buf);
    if (rc == result::index_full) fail(rc);
    if (rc != result::ok) fail(cs.err);
    return cs.rec;
}

void File::write(std::int32_t recno, std::string_view data) {
    writable();
    char buf[max_recsize];
    pad(data, buf);
    call_state cs(turn_held());
    cs.rec = recno;
    if (core::write_rec(f_, cs.s, buf) != result::ok) fail(cs.err);
}

void File::erase(std::int32_t recno) {
    writable();
    call_state cs(turn_held());
    if (core::rdelete(f_, cs.s, recno) != result::ok) fail(cs.err);
}

std::size_t File::erase_all(std::string_view key) {
    // Comes before the key test, so a read-only file is refused even for a key that could not be
    // in it.
    writable();
    if (!key_fits(f_, key)) return 0;
    call_state cs(turn_held());
    const core::write_turn turn(f_, cs.s, code::block_read_failed);
    if (!turn.ok()) fail(cs.err);
    char data[max_recsize];
    std::size_t erased = 0;
    // Each lookup goes on after the record erased last; an erased slot never matches again.
    for (;;) {
        const std::int16_t rc = core::read_key(f_, cs.s, key.data(), key.size(), data);
        if (rc == result::not_found) return erased;
        // A failed lookup skips the delete, so rdelete() only runs on a record just found.
        if (rc != result::ok || core::rdelete(f_, cs.s, cs.rec) != result::ok) fail(cs.err);
        ++erased;
    }
}

// Blocks are read one after another, so with other writers at work the counts need not belong to a
// single moment. Every slot falls under exactly one of unused, deleted and live.
file_stats File::stats() const {
    file_stats st;
    call_state cs(turn_held());
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        if (core::read_block(f_, cs.s, b) < 0) fail(cs.err);
        for (int n = 0; n < f_.kpb; ++n) {
            const char *slot = cs.hbuf + n * f_.keysize;
            if (slot[0] == slot_never_used) {
                ++st.unused;
            } else if (slot[0] == slot_deleted) {
                ++st.deleted;
            } else {
                ++st.live;
                // The length is bounded by the slot: with a keysize of 12 at most 11 characters
                // are taken.
                const std::string_view k(slot, strnlen(slot, static_cast<std::size_t>(f_.keysize - 1)));
                // The record number is block times keys per block plus slot: block 3, slot 4 at 10
                // keys a block is 34. A walk of 0 means the key lies in its home block.
                const std::int32_t walk = walk_length(b * f_.kpb + n, k, f_.kpb, f_.hblocks);
                if (walk == 0) continue;
                ++st.overflow;
                st.longest_walk = std::max(st.longest_walk, walk);
            }
        }
    }
    st.fill = f_.records > 0 ? static_cast<double>(st.live) / f_.records : 0;
    return st;
}

std::int64_t File::live_count() const {
    std::int64_t live = 0;
    call_state cs(turn_held());
    for (std::int32_t b = 0; b < f_.hblocks; ++b) {
        if (core::read_block(f_, cs.s, b) < 0) fail(cs.err);
        for (int n = 0; n < f_.kpb; ++n) live += slot_live(cs.hbuf[n * f_.keysize]);
    }
    return live;
}

std::vector<std::string> File::check() const {
    // Goes by the path, not by the open handle, so if the file was replaced it is the new one that
    // is checked.
    return check_file(path_.c_str());
}

void File::commit() {
    if (dosio::commit(f_.handle) != 0) fail(code::commit_failed);
}

// The buffers hold one block's index and the data of all its slots: 10 keys of 64 bytes take 640.
// Sizes are fixed here while load_next() reads the File's current geometry, so a scan must not
// span a reopen() or outlive the File.
block_cursor::block_cursor(const File &f)
    : file_(f), keysize_(static_cast<std::size_t>(f.f_.keysize)),
      recsize_(static_cast<std::size_t>(f.f_.recsize)), longest_(keysize_ - 1),
      index_(hblock_size), data_(static_cast<std::size_t>(f.f_.kpb) * recsize_) {}

bool block_cursor::load_next() {
    const ft &f = file_.f_;
    call_state cs(file_.turn_held());
    // Blocks without a live slot give 0 and are passed over. Past the last block the answer stays
    // false however often it is asked.
    do {
        if (++block_ >= f.hblocks) return false;
        slots_ = core::copy_block(f, cs.s, block_, index_.data(), data_.data());
        if (slots_ < 0) file_.fail(cs.err);
    } while (slots_ == 0);
    // Record number of the block's slot 0, to which next() adds the slot: block 2 at 10 keys a
    // block starts at 20.
    first_ = block_ * f.kpb;
    slot_ = 0;
    return true;
}

} // namespace vorn
