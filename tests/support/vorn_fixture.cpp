/*
 * Works out the geometry of a keyed file, writes such a file with empty hash blocks and records,
 * and then reads or overwrites chosen parts of it in place. A KeyedFile keeps only the path and a
 * copy of the header taken when it was made; slot and record positions are computed from that
 * copy, so header bytes changed later through put_bytes() do not move them. Each access opens and
 * closes the file itself, so a write is on disk for the next reader, be it the fixture or the code
 * under test.
 */
#include "support/vorn_fixture.h"

#include "support/scratch_dir.h"
#include "vorn/format.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace testing_support {

std::int64_t KeyedHeader::file_size() const {
    return 128 + 1024LL * hblocks + static_cast<std::int64_t>(records) * recsize;
}

// For a slot size of 10, kpb is 102 and the last 4 bytes of a block belong to no slot. With 3
// blocks that makes 306 records, and the record area begins at 128 + 3072 = 3200.
KeyedHeader keyed_layout_blocks(int keysize, int recsize, std::int32_t hblocks) {
    KeyedHeader h;
    h.keysize = static_cast<std::int16_t>(keysize);
    h.recsize = static_cast<std::int16_t>(recsize);
    h.kpb = static_cast<std::int16_t>(1024 / keysize);
    h.hblocks = hblocks;
    h.records = h.kpb * hblocks;
    h.dbeg = 128 + 1024 * hblocks;
    return h;
}

// The + 1 leaves at least one slot more than count, even for an exact multiple: at 102 keys a
// block, 204 records get 3 blocks and 306 slots.
KeyedHeader keyed_layout(int keysize, int recsize, std::int64_t count) {
    int kpb = 1024 / keysize;
    return keyed_layout_blocks(keysize, recsize, static_cast<std::int32_t>(count / kpb + 1));
}

std::string header_bytes(const KeyedHeader &h) {
    std::string out(41, '\0');
    // Both replace calls put in as many bytes as they take out, so the string stays 41 bytes long
    // and the fixed offsets below hold. The name fills at most bytes 7 to 21, which leaves byte 22
    // as its terminator.
    out.replace(0, std::min<std::size_t>(7, h.signature.size()), h.signature, 0, 7);
    out.replace(7, std::min<std::size_t>(15, h.filename.size()), h.filename, 0, 15);
    vorn::put16(out.data() + 23, h.keysize);
    vorn::put16(out.data() + 25, h.recsize);
    vorn::put32(out.data() + 27, h.records);
    vorn::put16(out.data() + 31, h.kpb);
    vorn::put32(out.data() + 33, h.hblocks);
    vorn::put32(out.data() + 37, h.dbeg);
    return out;
}

// For key "A" and 5 blocks the sum is 4 + 33 = 37, which gives block 2.
std::int32_t home_block(const std::string &key, std::int32_t hblocks) {
    std::int32_t s = hblocks - 1;
    for (char c : key)
        s += static_cast<signed char>(c) - 32;
    return s % hblocks;
}

std::string key_for_block(std::int32_t block, std::int32_t hblocks, int length, int variant) {
    if (length < 1) throw std::invalid_argument("key_for_block: length must be at least 1");
    // Start from a distinct printable key, then move its last characters until the sum fits.
    std::string key(static_cast<std::size_t>(length), 'A');
    // The variant is written in base 26, lowest digit first: variant 27 with length 3 starts from
    // "BBA".
    int v = variant;
    for (int i = 0; i < length && v > 0; ++i, v /= 26)
        key[i] = static_cast<char>('A' + v % 26);
    if (variant >= 26 && length == 1)
        throw std::invalid_argument("key_for_block: too many variants for one character");
    // Raising a character by one moves the home block on by one, round to 0 after the last. For
    // block 3 of 5 and length 2, "AA" hashes to 0 and the loop stops at "AD". A character that has
    // reached '~' stays there and the one before it is raised next.
    for (int pos = length - 1; pos >= 0 && home_block(key, hblocks) != block;) {
        if (key[pos] == '~') {
            --pos;
            continue;
        }
        ++key[pos];
    }
    if (home_block(key, hblocks) != block)
        throw std::invalid_argument("key_for_block: no such key");
    return key;
}

KeyedFile KeyedFile::create(const std::string &path, const KeyedHeader &h) {
    std::string head = header_bytes(h);
    head.resize(128, '\0');
    {
        // The stream lives only in this inner scope, so it is flushed and closed before the
        // returned object opens the file again.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot create " + path);
        out << head;
        std::string zeros(1024, '\0');
        for (std::int32_t b = 0; b < h.hblocks; ++b)
            out.write(zeros.data(), 1024);
        std::int64_t data = static_cast<std::int64_t>(h.records) * h.recsize;
        for (; data > 0; data -= 1024)
            out.write(zeros.data(),
                      static_cast<std::streamsize>(std::min<std::int64_t>(data, 1024)));
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    return KeyedFile(path, h);
}

KeyedFile::KeyedFile(const std::string &path) : path_(path) {
    std::string head = get_at(0, 41);
    if (head.size() < 41) throw std::runtime_error("short header in " + path);
    h_.signature = head.substr(0, 7);
    h_.filename = head.substr(7, 16);
    // The name field is 16 bytes; the name ends at the first NUL, or fills the field if there is
    // none.
    h_.filename.resize(h_.filename.find('\0') == std::string::npos ? 16 : h_.filename.find('\0'));
    h_.keysize = vorn::get16(head.data() + 23);
    h_.recsize = vorn::get16(head.data() + 25);
    h_.records = vorn::get32(head.data() + 27);
    h_.kpb = vorn::get16(head.data() + 31);
    h_.hblocks = vorn::get32(head.data() + 33);
    h_.dbeg = vorn::get32(head.data() + 37);
}

void KeyedFile::put_at(std::int64_t off, const std::string &bytes) const {
    // Opening for input as well as output keeps the existing contents, where output alone would
    // truncate the file. It also means that the file must already exist.
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) throw std::runtime_error("cannot open " + path_);
    f.seekp(off);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path_);
}

std::string KeyedFile::get_at(std::int64_t off, std::size_t n) const {
    std::ifstream f(path_, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path_);
    f.seekg(off);
    std::string out(n, '\0');
    f.read(out.data(), static_cast<std::streamsize>(n));
    // A read that meets the end of the file gives a shorter string, which is how the constructor
    // recognises a short header.
    out.resize(static_cast<std::size_t>(f.gcount()));
    return out;
}

std::int64_t KeyedFile::slot_offset(std::int32_t block, int slot) const {
    if (block < 0 || block >= h_.hblocks || slot < 0 || slot >= h_.kpb)
        throw std::out_of_range("no such slot");
    // With a slot size of 10, slot 2 of block 1 lies at 128 + 1024 + 20 = 1172.
    return 128 + 1024LL * block + static_cast<std::int64_t>(slot) * h_.keysize;
}

void KeyedFile::put_key(std::int32_t block, int slot, const std::string &key) const {
    // The terminator needs a byte of the slot too, so the longest key is keysize - 1 characters.
    if (key.size() + 1 > static_cast<std::size_t>(h_.keysize))
        throw std::invalid_argument("key longer than the slot");
    put_at(slot_offset(block, slot), key + '\0');
}

void KeyedFile::put_slot_bytes(std::int32_t block, int slot, const std::string &bytes) const {
    if (bytes.size() > static_cast<std::size_t>(h_.keysize))
        throw std::invalid_argument("bytes longer than the slot");
    put_at(slot_offset(block, slot), bytes);
}

void KeyedFile::mark_deleted(std::int32_t block, int slot) const {
    // Only the first byte changes; the rest of the old key stays in the slot.
    put_at(slot_offset(block, slot), std::string(1, '\1'));
}

void KeyedFile::put_record(std::int64_t r, const std::string &bytes) const {
    if (r < 0 || r >= h_.records || bytes.size() > static_cast<std::size_t>(h_.recsize))
        throw std::out_of_range("no such record");
    // The padding overwrites the whole record, so nothing of a longer earlier one shows through.
    std::string full = bytes;
    full.resize(static_cast<std::size_t>(h_.recsize), '\0');
    put_at(h_.dbeg + r * h_.recsize, full);
}

std::string KeyedFile::slot(std::int32_t block, int slot) const {
    return get_at(slot_offset(block, slot), static_cast<std::size_t>(h_.keysize));
}

std::string KeyedFile::slot_key(std::int32_t block, int slot) const {
    // The parameter hides the method of the same name, hence this->.
    std::string raw = this->slot(block, slot);
    return raw.substr(0, raw.find('\0'));
}

std::string KeyedFile::block(std::int32_t block) const {
    if (block < 0 || block >= h_.hblocks) throw std::out_of_range("no such block");
    return get_at(128 + 1024LL * block, 1024);
}

std::string KeyedFile::record(std::int64_t r) const {
    if (r < 0 || r >= h_.records) throw std::out_of_range("no such record");
    return get_at(h_.dbeg + r * h_.recsize, static_cast<std::size_t>(h_.recsize));
}

std::string KeyedFile::bytes() const {
    return read_file(path_);
}

std::string KeyedFile::content() const {
    std::string b = bytes();
    for (std::size_t i = vorn::fildef_size; i < b.size() && i < vorn::header_area; ++i)
        b[i] = '\0';
    return b;
}

} // namespace testing_support
