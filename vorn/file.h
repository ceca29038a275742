// vorn::File, the C++ face of the keyed file engine: one object owns one open keyed file and
// all of its state, so any number of files (the same file too, through several objects) can
// be used at once from any threads, one thread per object at a time. It works on the same
// engine core as the DOS interface of vorn/vorn.h and reads and writes the same files.
//
// Every failure throws vorn::error: a std::system_error whose code is in vorn::engine_category()
// (the codes and texts of vorn/format.h) and which names the file. Not finding a key or a
// record is not a failure: an empty optional, an empty vector, a count of 0.
//
//     vorn::File f = vorn::File::open("phones");          // phones.vrn, found as the programs do
//     f.insert("SMITH", "555-0142");                       // the data is padded with zero bytes
//     if (auto r = f.find("SMITH")) std::cout << r->data.c_str() << "\n";
//     for (const vorn::record &r : f.records()) std::cout << r.key << "\n";
#pragma once

#include "vorn/format.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace dosio {
class work_file;
}

namespace vorn {

// One record: its number (block x keys per block + slot), its key and its record_size() bytes.
struct record {
    std::int32_t number = 0;
    std::string key;
    std::string data;
};

enum class open_mode { read_write, read_only };

// What File::create makes, with the limits the maintenance utility's create applies.
struct create_options {
    std::string name;         // descriptive name, 1 to 15 characters
    int key_length = 0;       // longest key, 1 to 40
    int record_size = 0;      // 2 to 512 bytes
    std::int64_t records = 0; // wanted, 0 or more; raised to whole hash blocks plus one block
};

struct file_stats {
    std::int64_t live = 0;     // live records
    std::int64_t deleted = 0;  // deleted slots
    std::int64_t unused = 0;   // never-used slots
    std::int64_t overflow = 0; // live records outside their home block
    std::int32_t longest_walk = 0; // most blocks a lookup of a live key walks past its home
    double fill = 0;               // live / capacity()
};

class error : public std::system_error {
  public:
    // what() is "FILE: TEXT", followed by ": REASON", the system's words for sys_errno(), when
    // there is one. The codes of a failed system call (3, 5 to 9, 19, 20) take this thread's
    // dosio::last_errno() as the reason; the others have none.
    error(std::error_code code, std::string file);
    error(std::error_code code, std::string file, int sys_errno);
    const std::string &file() const noexcept { return file_; }
    int sys_errno() const noexcept { return sys_errno_; } // 0 when there is no reason
    const char *what() const noexcept override { return what_.c_str(); }

  private:
    std::string file_;
    int sys_errno_;
    std::string what_;
};

class File;

namespace core {
// The open file under a File, for the engine's modules that write it directly (the bulk store
// of a new file, the rehash of a resize).
const ft &entry(const File &f);
} // namespace core

// The writers' turn of one File held across many operations (File::turn()). While it lives,
// other writers (any process, any File) wait, and this File's stores, rewrites and deletes take
// no lock of their own: on the mapped path they make no system call. Turns nest: an inner one
// of the same File costs nothing. Move-only; it ends with its scope, and with the process (the
// lock is the open file's, so a crash of the holder releases it). The File must outlive it and
// stay where it is (not moved from) while it lives.
class held_turn {
  public:
    held_turn(held_turn &&other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    held_turn &operator=(held_turn &&other) noexcept;
    held_turn(const held_turn &) = delete;
    held_turn &operator=(const held_turn &) = delete;
    ~held_turn() { end(); }

  private:
    friend class File;
    explicit held_turn(File *f) : file_(f) {}
    void end() noexcept;
    File *file_;
};

// A live record as a scan of views hands it out (File::record_views()): its number and views
// of its key and of its record_size() bytes in the scan's copy of the record's block, good
// until the scan moves on. A record is seen as one through its strings.
struct record_ref {
    std::int32_t number = 0;
    std::string_view key;
    std::string_view data;

    record_ref() = default;
    record_ref(const record &r) : number(r.number), key(r.key), data(r.data) {}
};

// Where a scan is: a copy of the block it is in (its index, and the records of its slots up to
// the last live one), taken in one whole read, and the slot it is at. The scans of records()
// and record_views() walk it; next() is inline so that a loop over the records of a block
// costs no call.
class block_cursor {
  public:
    explicit block_cursor(const File &f);
    block_cursor(const block_cursor &) = delete;
    block_cursor &operator=(const block_cursor &) = delete;

    // The next live record into r; false at the end of the file. Throws vorn::error when a
    // read fails.
    bool next(record_ref &r) {
        for (;;) {
            while (slot_ < slots_) {
                const int n = slot_++;
                const char *k = index_.data() + static_cast<std::size_t>(n) * keysize_;
                if (k[0] == slot_deleted) continue;
                // Keys are short: a loop finds their NUL sooner than a call would.
                std::size_t len = 0;
                while (len < longest_ && k[len] != '\0') ++len;
                r.number = first_ + n;
                r.key = std::string_view(k, len);
                r.data = std::string_view(data_.data() + static_cast<std::size_t>(n) * recsize_,
                                          recsize_);
                return true;
            }
            if (!load_next()) return false;
        }
    }

  private:
    bool load_next(); // the next block with a live slot; false past the last block

    const File &file_;
    std::size_t keysize_, recsize_, longest_;
    std::vector<char> index_, data_;
    std::int32_t block_ = -1, first_ = 0;
    int slot_ = 0, slots_ = 0;
};

// The live records of a file in record-number order, read as the loop goes (a scan of the
// engine: records stored or erased meanwhile may or may not be met; each block is read whole,
// so no record is met half changed). Ref is record_ref (record_views(): views, nothing copied
// per record) or record (records(): strings of each record's own).
template <class Ref> class scan_view {
  public:
    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Ref;
        using difference_type = std::ptrdiff_t;
        using pointer = const Ref *;
        using reference = const Ref &;

        iterator() = default;
        const Ref &operator*() const { return scan_->current; }
        const Ref *operator->() const { return &scan_->current; }
        iterator &operator++() { // throws vorn::error when a read fails
            if (!scan_->next()) scan_.reset();
            return *this;
        }
        void operator++(int) { ++*this; }
        // Iterators are equal at the end (the default-constructed one) and on the same scan.
        friend bool operator==(const iterator &a, const iterator &b) { return a.scan_ == b.scan_; }

      private:
        friend class scan_view;
        struct scan {
            explicit scan(const File &f) : cursor(f) {}
            bool next() {
                if constexpr (std::is_same_v<Ref, record_ref>) {
                    return cursor.next(current);
                } else {
                    if (!cursor.next(at)) return false;
                    current.number = at.number;
                    current.key.assign(at.key);
                    current.data.assign(at.data); // into the room of the record before
                    return true;
                }
            }
            block_cursor cursor;
            record_ref at;
            Ref current;
        };
        std::shared_ptr<scan> scan_; // copies share the position, as an input iterator's do
    };

    explicit scan_view(const File &f) : file_(&f) {}
    iterator begin() const {
        iterator it;
        it.scan_ = std::make_shared<typename iterator::scan>(*file_);
        if (!it.scan_->next()) it.scan_.reset();
        return it;
    }
    iterator end() const { return {}; }

  private:
    const File *file_;
};

using records_view = scan_view<record>;
using record_refs_view = scan_view<record_ref>;

class File {
  public:
    // Opens a keyed file: `path` as given when its name has an extension, else with ".vrn",
    // found without regard to case as the programs find it. Codes 3 (cannot open), 2 (not a sound keyed file).
    static File open(const std::string &path, open_mode mode = open_mode::read_write);
    // Makes a new keyed file with the maintenance utility's create layout, through a work file
    // beside it (dosio/work_file.h) that gets the name only when complete and only while no
    // file has it; ".vrn" is added when the name has no extension. Codes 17 (a file of that
    // name exists, also one made meanwhile), 18 (options outside the limits), 19 (the file
    // cannot be made), 7, 9 and 20 (writing it failed). The new file is open read-write, on
    // the handle it was written through.
    static File create(const std::string &path, const create_options &options);
    // The same file written into `work` and open there, for a caller that fills it before it
    // puts it in place (work.place, while this File is still open: it owns work's handle from
    // now on). path() and every error name `name`, the file it is to become.
    static File create(dosio::work_file &work, const std::string &name,
                       const create_options &options);

    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    const std::string &path() const { return path_; } // the Linux path opened
    open_mode mode() const { return mode_; }

    // Opens the file again by the path it was opened under, in the same mode, and puts the new
    // handle and geometry in place of this object's (the new file of a resize, after code 14).
    // A held turn carries over to the new file. Throws as open does (and as turn() does while
    // a turn is held); the object is unchanged then.
    void reopen();

    // Holds the writers' turn until the returned object ends (see held_turn). Codes 16 (read
    // only), 8 (the lock or the signature cannot be had), 14 (the file was replaced).
    [[nodiscard]] held_turn turn();

    // Geometry, from the header.
    std::string name() const;                                 // the descriptive name
    int key_length() const { return f_.keysize - 1; }         // longest key
    int slot_size() const { return f_.keysize; }              // key_length() + 1
    int record_size() const { return f_.recsize; }
    std::int32_t capacity() const { return f_.records; }      // record positions
    std::int32_t hash_blocks() const { return f_.hblocks; }
    int keys_per_block() const { return f_.kpb; }
    std::int64_t file_size() const;                           // the length the geometry gives

    // True for a key that insert and put take: 1 to key_length() characters, no NUL, and not
    // one that would read back as a never-used or deleted slot or hash outside the index.
    bool key_storable(std::string_view key) const;

    // The first live record with the key in lookup order, or nothing.
    std::optional<record> find(std::string_view key) const;
    // The same into `into`, whose strings keep their room from one call to the next (for
    // loops that look up many keys); false when there is none (into's data then holds
    // nothing of use).
    bool find(std::string_view key, record &into) const;
    // Every record with the key, in lookup order.
    std::vector<record> find_all(std::string_view key) const;
    // Record recno when its slot is live, or nothing. Code 13 outside 0 to capacity() - 1.
    std::optional<record> read(std::int32_t recno) const;

    // Writing calls: data shorter than record_size() is padded with zero bytes, longer data is
    // refused (code 15), and so is every write to a file opened read_only (code 16).

    // Adds a record under the key, also when the key is there already (the engine's store);
    // its record number. Codes 11 (key not storable) and, when no slot is free, -3.
    std::int32_t insert(std::string_view key, std::string_view data);
    // Rewrites the first record with the key, or adds one when there is none; its number.
    std::int32_t put(std::string_view key, std::string_view data);
    // Rewrites the data of record recno in place, whatever its slot holds; the index stays.
    void write(std::int32_t recno, std::string_view data);
    // Marks record recno's slot deleted (a never-used slot too, as the engine does).
    void erase(std::int32_t recno);
    // Erases every record with the key; how many.
    std::size_t erase_all(std::string_view key);

    records_view records() const { return records_view(*this); }
    // The same as views (record_ref): for loops that look at each record and keep nothing.
    record_refs_view record_views() const { return record_refs_view(*this); }

    file_stats stats() const;
    // stats().live alone: the live slots counted, no walk measured.
    std::int64_t live_count() const;
    // The checker's findings on the file as it is on disk; empty when it is sound.
    std::vector<std::string> check() const;
    // Everything written so far reaches the device.
    void commit();

  private:
    friend class block_cursor;
    friend class held_turn;
    friend const ft &core::entry(const File &f);
    File(std::string path, const ft &f, open_mode mode)
        : path_(std::move(path)), f_(f), mode_(mode) {}
    bool turn_held() const { return turns_ > 0; }
    [[noreturn]] void fail(int code) const;
    void close() noexcept;
    void pad(std::string_view data, char *out) const; // data padded to record_size() bytes
    void writable() const;
    // The checks of a store: writable, data padded into buf, the key storable.
    void storable(std::string_view key, std::string_view data, char *buf) const;

    std::string path_;
    ft f_;
    open_mode mode_;
    int turns_ = 0; // held turns alive; the lock is held while above 0
};

} // namespace vorn
