// The rehash against the per-record loop it replaces (read_seq over the old file, write_key into
// the new one, as the engine's own operations do it): over many generated files the results
// and the new files' bytes must be the same (apart from the change counter that the loop's
// stores keep in the reserved header bytes), also when the rehash stops part way.
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"
#include "vorn/rehash.h"
#include "vorn/vorn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

using testing_support::KeyedFile;
using testing_support::KeyedHeader;
using testing_support::ScratchDir;

struct outcome {
    int rc = 0, code = 0;
    std::int32_t stored = 0;
    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const outcome &o) {
    return os << "rc " << o.rc << " code " << o.code << " stored " << o.stored;
}

// The old file in slot 1, the work file in slot 2, as the utility rehashed before.
outcome loop_rehash(const std::string &old_name, const std::string &work_name) {
    using namespace vorn;
    EXPECT_EQ(vr_open(1, old_name.c_str()), 0);
    EXPECT_EQ(vr_open(2, work_name.c_str()), 0);
    char buf[512] = {};
    outcome o;
    rec = -1;
    for (;;) {
        o.rc = read_seq(1, buf);
        if (o.rc != 0) break;
        const std::int32_t savrec = rec;
        o.rc = write_key(2, key, buf);
        if (o.rc != 0) break;
        rec = savrec;
        ++o.stored;
    }
    o.code = o.rc == result::end_of_scan ? 0 : vrerror;
    vr_close_all();
    return o;
}

outcome fast_rehash(const std::string &old_name, const std::string &work_path,
                    std::int32_t *last_progress = nullptr) {
    using namespace vorn;
    EXPECT_EQ(vr_open(1, old_name.c_str()), 0);
    const int h = dosio::open_shared(work_path.c_str());
    EXPECT_GE(h, 0);
    unsigned char head[fildef_size];
    EXPECT_EQ(dosio::pread(h, head, sizeof head, 0), fildef_size);
    fildef fd{};
    decode_fildef(head, fd);
    const ft to = table_entry(h, fd);
    const rehash_result r = rehash(ftbl[1], to, [&](std::int32_t n) {
        if (last_progress) *last_progress = n;
    });
    dosio::close(h);
    vr_close_all();
    return {r.rc, r.code, r.stored};
}

// A file of random geometry with keys, duplicates, deleted slots and never-used gaps that end
// their block, put straight into its slots; records hold bytes up to the full record size.
KeyedFile random_old_file(const std::string &path, std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int keysize = pick(2, 41);
    const auto f = KeyedFile::create(
        path, testing_support::keyed_layout_blocks(keysize, pick(2, 512), pick(1, 6)));
    const KeyedHeader &h = f.header();
    std::vector<std::string> keys;
    for (std::int32_t b = 0; b < h.hblocks; ++b) {
        const int used = pick(0, h.kpb);
        for (int s = 0; s < used; ++s) {
            const int what = pick(0, 19);
            if (what == 0) {
                f.mark_deleted(b, s);
                continue;
            }
            if (what == 1 && s + 1 < used) continue; // a gap: the rest of the block is unseen
            std::string k;
            if (what == 2 && !keys.empty()) {
                k = keys[static_cast<std::size_t>(pick(0, static_cast<int>(keys.size()) - 1))];
            } else {
                const int len = pick(1, keysize - 1);
                for (int i = 0; i < len; ++i) // now and then a byte that hashes below zero
                    k += static_cast<char>(pick(0, 200) == 0 ? 0xE9 : pick('!', '~'));
            }
            keys.push_back(k);
            f.put_key(b, s, k);
            std::string data;
            for (int i = pick(0, h.recsize); i > 0; --i)
                data += static_cast<char>(pick(0, 255));
            f.put_record(std::int64_t{b} * h.kpb + s, data);
        }
    }
    return f;
}

// The zeroed layout of a random new geometry: longer or shorter keys and records, and a count
// from well below to well above the number of records.
KeyedHeader random_new_layout(const KeyedHeader &old, std::mt19937 &rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int key_length = pick(0, 3) == 0 ? pick(1, 40) : old.keysize - 1;
    const int count = pick(0, 1) ? pick(1, old.records / 3 + 1) : pick(1, 2 * old.records + 10);
    const vorn::geometry g = vorn::resize_layout(key_length, pick(2, 512), count);
    return testing_support::keyed_layout_blocks(g.keysize, g.recsize,
                                                static_cast<std::int32_t>(g.hblocks));
}

TEST(Rehash, MakesTheFileOfThePerRecordLoop) {
    std::mt19937 rng(1992);
    int stopped = 0;
    for (int round = 0; round < 300; ++round) {
        ScratchDir dir;
        const auto old = random_old_file(dir.file("old.vrn"), rng);
        // Now and then the old file is cut short: what it does not hold reads as nothing, and a
        // record it holds only in part is a failed read.
        if (round % 5 == 0) {
            const auto full = static_cast<int>(old.header().file_size());
            std::filesystem::resize_file(old.path(),
                                         std::uniform_int_distribution<int>(128, full)(rng));
        }
        const KeyedHeader layout = random_new_layout(old.header(), rng);
        const auto loop = KeyedFile::create(dir.file("loop.vrn"), layout);
        const auto fast = KeyedFile::create(dir.file("fast.vrn"), layout);

        const outcome want = loop_rehash(dir.file("OLD"), dir.file("LOOP"));
        std::int32_t shown = 0;
        const outcome got = fast_rehash(dir.file("OLD"), fast.path(), &shown);
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_EQ(fast.content(), loop.content()) << "round " << round;
        EXPECT_EQ(shown, got.stored) << "round " << round;
        if (want.rc != vorn::result::end_of_scan) ++stopped;
    }
    // The generator reaches both ways out: the end of the scan and a stop part way.
    EXPECT_GT(stopped, 30);
    EXPECT_LT(stopped, 270);
}

// A write that fails or stores only part of its bytes stops both at the same record with the
// same code, and the partial work files agree byte for byte.
TEST(Rehash, FailedWritesLeaveTheWorkFileOfThePerRecordLoop) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 60; ++round) {
        ScratchDir dir;
        const auto old = random_old_file(dir.file("old.vrn"), rng);
        KeyedHeader layout = old.header();
        layout.recsize =
            static_cast<std::int16_t>(layout.recsize == 512 ? 511 : layout.recsize + 1);
        layout.dbeg = 128 + 1024 * layout.hblocks;
        const auto loop = KeyedFile::create(dir.file("loop.vrn"), layout);
        const auto fast = KeyedFile::create(dir.file("fast.vrn"), layout);
        const int n = std::uniform_int_distribution<int>(1, 40)(rng);
        const bool short_write = round % 3 == 0;

        auto arm = [&] {
            dosio::clear_faults();
            if (short_write)
                dosio::short_write_nth(n);
            else
                dosio::fail_nth(dosio::op::write, n);
        };
        arm();
        const outcome want = loop_rehash(dir.file("OLD"), dir.file("LOOP"));
        arm();
        const outcome got = fast_rehash(dir.file("OLD"), fast.path());
        dosio::clear_faults();
        ASSERT_EQ(got, want) << "round " << round << " write " << n;
        ASSERT_EQ(fast.content(), loop.content()) << "round " << round << " write " << n;
    }
}

} // namespace
