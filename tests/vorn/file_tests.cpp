// vorn::File: against a std::multimap model, its failures and their codes, the files it
// creates, and its statistics. Built once per engine build.
#include "vorn/file.h"
#include "vorn/rehash.h"
#include "vorn/vorn.h"

#include "dosio/dosio.h"
#include "dosio/work_file.h"
#include "dosio/faults.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

using testing_support::key_for_block;
using testing_support::keyed_layout_blocks;
using testing_support::KeyedFile;
using testing_support::ScratchDir;

namespace {

// The engine code a call fails with; 0 when it does not fail.
int code_of(const std::function<void()> &call) {
    // Only vorn::error is caught here; another exception type leaves code_of and fails the test
    // that called it. An error from a foreign category fails the expectation, but its value is
    // still returned.
    try {
        call();
    } catch (const vorn::error &e) {
        EXPECT_EQ(&e.code().category(), &vorn::engine_category());
        return e.code().value();
    }
    return 0;
}

// Records come back at their full size, filled up with NULs, so expected data is brought to that
// form before comparing. A string longer than size would be cut by the resize.
std::string padded(std::string s, int size) {
    s.resize(static_cast<std::size_t>(size), '\0');
    return s;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The fault switches are cleared on both sides of a test, so a fault that was armed and never
// reached cannot fire in the next one. vr_close_all ends what a test opened through vr_open,
// before dir_ is destroyed.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override { dosio::clear_faults(); }
    void TearDown() override {
        dosio::clear_faults();
        vorn::vr_close_all();
    }
    // Files in the scratch directory other than `keep`: a work file left behind shows here.
    std::vector<std::string> other_files(const std::string &keep = "") const {
        // The directory is read in no fixed order, which does not matter while callers compare
        // with an empty list. With the default keep, no name is left out.
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename() != keep) out.push_back(e.path().filename());
        return out;
    }
    ScratchDir dir_;
};

TEST_F(FileTest, AgreesWithAMultimap) {
    // 5 blocks of 24 slots: duplicates, overflow, wrap-around and a full index all happen.
    const vorn::create_options opts{"MODEL", 40, 24, 100};
    vorn::File f = vorn::File::create(dir_.file("model"), opts);
    // A slot is the key length plus one byte, 41 here, and 1024 / 41 gives 24 slots to a block.
    // The 100 records asked for round up to 5 blocks, hence 120.
    ASSERT_EQ(f.capacity(), 120);
    std::multimap<std::string, std::string> model;
    // The seed is fixed, so a failing step number comes back on the next run. The draws use rng()
    // % n because the standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 rng(20261221);
    // One to three characters out of five make 5 + 25 + 125 = 155 possible keys, and a third of
    // the draws fall on the five short ones, so duplicates are frequent.
    auto random_key = [&] {
        std::string k(1 + rng() % 3, 'a');
        for (char &c : k)
            c = "ab~ Z"[rng() % 5];
        return k;
    };
    // The step number makes the data of each stored record unique, so erase_one can tell
    // duplicates of a key apart. The longest, such as "##3999", is well within 24 bytes.
    auto random_data = [&](int step) {
        return std::string(rng() % 3, '#') + std::to_string(step);
    };
    // A multimap keeps equal keys in the order of insertion, while the file returns them in its
    // own order; both sides are sorted before they are compared.
    auto model_data = [&](const std::string &k) {
        std::vector<std::string> out;
        for (auto [it, end] = model.equal_range(k); it != end; ++it)
            out.push_back(it->second);
        return sorted(out);
    };
    // Removes a single record, not all of the key. It returns straight after the erase, because
    // the iterator is no longer valid then.
    auto erase_one = [&](const std::string &k, const std::string &data) {
        for (auto [it, end] = model.equal_range(k); it != end; ++it)
            if (it->second == data) return model.erase(it), true;
        return false;
    };

    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const std::string k = random_key();
        // Out of ten draws, two insert, one puts, two look up, one erases a key, one erases by
        // number, two scan and one reopens the file.
        switch (rng() % 10) {
        case 0:
        case 1: {
            const std::string data = random_data(step);
            // Taken before the insert: a refusal is right only if neither a never-used nor a
            // deleted slot was left at that moment, and it must leave the live count alone.
            const vorn::file_stats before = f.stats();
            const int code = code_of([&] { f.insert(k, data); });
            if (code == vorn::result::index_full) {
                EXPECT_EQ(before.unused + before.deleted, 0);
                EXPECT_EQ(f.stats().live, before.live);
            } else {
                ASSERT_EQ(code, 0);
                model.emplace(k, padded(data, 24));
            }
            break;
        }
        case 2: {
            const std::string data = random_data(step);
            // The lookup has to come before the put, since it tells which of several duplicates
            // will be replaced. The put must keep that record's number and leave the other
            // duplicates as they are.
            const std::optional<vorn::record> first = f.find(k);
            std::int32_t number = -1;
            const int code = code_of([&] { number = f.put(k, data); });
            if (first) {
                ASSERT_EQ(code, 0);
                EXPECT_EQ(number, first->number);
                ASSERT_TRUE(erase_one(k, first->data));
            } else if (code == vorn::result::index_full) {
                break;
            }
            ASSERT_EQ(code, 0);
            model.emplace(k, padded(data, 24));
            EXPECT_EQ(f.read(number)->data, padded(data, 24));
            break;
        }
        case 3:
        case 4: {
            // Which duplicate find returns is left open here; it need only be one the model holds.
            // find_all must return them all, each once.
            const std::optional<vorn::record> r = f.find(k);
            const std::vector<std::string> want = model_data(k);
            ASSERT_EQ(r.has_value(), !want.empty());
            if (r) {
                EXPECT_EQ(r->key, k);
                EXPECT_TRUE(std::count(want.begin(), want.end(), r->data));
            }
            std::vector<std::string> all;
            for (const vorn::record &x : f.find_all(k))
                all.push_back(x.data);
            ASSERT_EQ(sorted(all), want);
            break;
        }
        case 5: {
            const std::size_t want = model.count(k);
            ASSERT_EQ(f.erase_all(k), want);
            model.erase(k);
            break;
        }
        case 6: {
            // Erase a record found by number: pick one of the scan.
            std::vector<vorn::record> live(f.records().begin(), f.records().end());
            if (live.empty()) break;
            const vorn::record &r = live[rng() % live.size()];
            f.erase(r.number);
            ASSERT_TRUE(erase_one(r.key, r.data));
            EXPECT_FALSE(f.read(r.number));
            break;
        }
        case 7:
        case 8: {
            std::multimap<std::string, std::string> seen;
            // Starts below record 0. Strictly rising numbers also prove that the scan meets no
            // record twice.
            std::int32_t last = -1;
            std::vector<std::tuple<std::int32_t, std::string, std::string>> scanned, viewed;
            for (const vorn::record &r : f.records()) {
                EXPECT_GT(r.number, last);
                last = r.number;
                seen.emplace(r.key, r.data);
                scanned.emplace_back(r.number, r.key, r.data);
            }
            // The scan of views meets the same records.
            for (const vorn::record_ref &r : f.record_views())
                viewed.emplace_back(r.number, std::string(r.key), std::string(r.data));
            ASSERT_EQ(viewed, scanned);
            // Sorting whole pairs puts the data of equal keys in one order on both sides; the
            // multimaps alone order by key only.
            std::vector<std::pair<std::string, std::string>> a(seen.begin(), seen.end()),
                b(model.begin(), model.end());
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b);
            break;
        }
        default:
            // The new File is opened before the assignment lets go of the old one. The steps that
            // follow work through the reopened object, so anything that had not reached the file
            // would show up as a difference from the model.
            f = vorn::File::open(dir_.file("MODEL"));
            ASSERT_EQ(f.stats().live, static_cast<std::int64_t>(model.size()));
            ASSERT_EQ(f.live_count(), static_cast<std::int64_t>(model.size()));
            break;
        }
    }
    // Compared with an empty list rather than tested for emptiness, so a failure prints the
    // problems found.
    EXPECT_EQ(f.check(), std::vector<std::string>{});

    // The DOS interface reads the same file the same way.
    ASSERT_EQ(vorn::vr_open(1, dir_.file("model").c_str()), 0);
    std::multimap<std::string, std::string> seen;
    char buf[24];
    // Record numbers start at 0, so -1 makes the sequential read begin with the first one. The
    // position and the key found are shared through vorn::rec and vorn::key.
    vorn::rec = -1;
    // Any nonzero result ends the loop, an error as well as the end of the file; the size
    // comparison below catches a scan that stopped early. The data has no terminator of its own,
    // so its length of 24 is given.
    while (vorn::read_seq(1, buf) == 0)
        seen.emplace(vorn::key, std::string(buf, 24));
    EXPECT_EQ(seen.size(), model.size());
    EXPECT_TRUE(std::is_permutation(seen.begin(), seen.end(), model.begin(), model.end()));
}

TEST_F(FileTest, FailuresCarryTheirCodeAndFile) {
    vorn::File f = vorn::File::create(dir_.file("t"), {"T", 4, 8, 10});
    // One block of 24 slots, filled to the last with the same key, for the "index full" case
    // below.
    KeyedFile::create(dir_.file("full.vrn"), keyed_layout_blocks(41, 8, 1));
    vorn::File full = vorn::File::open(dir_.file("full"));
    for (int i = 0; i < full.capacity(); ++i)
        full.insert("K", "x");
    // At 200 bytes the file is longer than the 128 that come before the index, so it is not
    // refused for being too short to hold them.
    testing_support::write_file(dir_.file("plain.vrn"), std::string(200, 'x'));
    vorn::File ro = vorn::File::open(dir_.file("t"), vorn::open_mode::read_only);

    struct Case {
        const char *what;
        std::function<void()> call;
        int code;
    };
    // The expected codes are written as numbers, so a change to the value of a constant shows
    // here. The refused stores into f must leave nothing behind, because the checks after the
    // table expect "A" to be absent.
    const Case cases[] = {
        {"open a missing file", [&] { vorn::File::open(dir_.file("none")); }, 3},
        {"open a file that is not keyed", [&] { vorn::File::open(dir_.file("plain")); }, 2},
        {"key too long", [&] { f.insert("ABCDE", "x"); }, 11},
        {"empty key", [&] { f.insert("", "x"); }, 11},
        {"key with a NUL", [&] { f.put(std::string("A\0B", 3), "x"); }, 11},
        {"key read back as deleted", [&] { f.insert("\x01" "AB", "x"); }, 11},
        {"data too long", [&] { f.insert("A", "123456789"); }, 15},
        {"rewrite too long", [&] { f.write(0, "123456789"); }, 15},
        {"record -1", [&] { f.read(-1); }, 13},
        {"record past the end", [&] { f.write(f.capacity(), "x"); }, 13},
        {"erase past the end", [&] { f.erase(f.capacity()); }, 13},
        {"index full", [&] { full.insert("L", "x"); }, -3},
        {"write read-only", [&] { ro.insert("A", "x"); }, 16},
        {"erase read-only", [&] { ro.erase(0); }, 16},
        {"create over a file", [&] { vorn::File::create(dir_.file("T.VRN"), {"T", 4, 8, 1}); }, 17},
        {"key length 0", [&] { vorn::File::create(dir_.file("n"), {"N", 0, 8, 1}); }, 18},
        {"key length 41", [&] { vorn::File::create(dir_.file("n"), {"N", 41, 8, 1}); }, 18},
        {"record size 1", [&] { vorn::File::create(dir_.file("n"), {"N", 4, 1, 1}); }, 18},
        {"record size 513", [&] { vorn::File::create(dir_.file("n"), {"N", 4, 513, 1}); }, 18},
        {"negative count", [&] { vorn::File::create(dir_.file("n"), {"N", 4, 8, -1}); }, 18},
        {"too large", [&] { vorn::File::create(dir_.file("n"), {"N", 1, 512, 61952}); }, 18},
        {"no name", [&] { vorn::File::create(dir_.file("n"), {"", 4, 8, 1}); }, 18},
        {"name of 16", [&] { vorn::File::create(dir_.file("n"), {std::string(16, 'N'), 4, 8, 1}); },
         18},
    };
    for (const Case &c : cases)
        EXPECT_EQ(code_of(c.call), c.code) << c.what;
    // The bad options are refused before a file appears under the name.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("n.vrn")));
    // What is not there is not a failure.
    EXPECT_FALSE(f.find("ABCDE"));
    // The same key makes an insert fail with 11; a lookup merely finds nothing, as no record can
    // have it.
    EXPECT_FALSE(f.find(""));
    EXPECT_TRUE(f.find_all("A").empty());
    EXPECT_EQ(f.erase_all("A"), 0u);
    // Record 3 lies inside the file but was never stored, so the result is empty. A number outside
    // the file, such as -1, fails with 13 instead.
    EXPECT_FALSE(f.read(3));

    // code_of hands back the code alone, so the exception is caught here to see its path and text
    // as well.
    try {
        f.write(-1, "x");
        ADD_FAILURE() << "no exception";
    } catch (const vorn::error &e) {
        EXPECT_EQ(e.file(), f.path());
        EXPECT_EQ(std::string(e.what()), f.path() + ": the record number is outside the file");
    }
}

// A failure of a system call carries the system's reason; the engine's own refusals carry none.
TEST_F(FileTest, ErrorsCarryTheSystemsReason) {
    vorn::File f = vorn::File::create(dir_.file("r"), {"R", 4, 8, 10});
    struct Case {
        const char *what;
        std::function<void()> call;
        int sys_errno;
    };
    // The faults are armed inside the calls, after the file has been created, so they hit the
    // insert. The order counts too: the last case follows real system failures and must still
    // report 0, not an errno left over from them.
    const Case cases[] = {
        {"open a missing file", [&] { vorn::File::open(dir_.file("none")); }, ENOENT},
        {"a write the switch fails",
         [&] {
             dosio::fail_nth(dosio::op::write, 1);
             f.insert("A", "x");
         },
         EIO},
        {"a short write",
         [&] {
             dosio::short_write_nth(1);
             f.insert("B", "x");
         },
         ENOSPC},
        {"key too long, after a failure", [&] { f.insert("ABCDE", "x"); }, 0},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const vorn::error &e) {
            EXPECT_EQ(e.sys_errno(), c.sys_errno) << c.what;
            const std::string what = e.what();
            // With a system reason the message ends in its strerror text, otherwise in the text of
            // the engine code.
            const std::string tail = c.sys_errno ? std::string(": ") + std::strerror(c.sys_errno)
                                                 : e.code().message();
            EXPECT_TRUE(what.ends_with(tail)) << c.what << ": " << what;
        }
        // A fault the call did not use up would otherwise strike the next case.
        dosio::clear_faults();
    }
}

TEST_F(FileTest, CreateMakesTheUtilitysFile) {
    vorn::File f = vorn::File::create(dir_.file("Phones"), {"Phone list", 12, 40, 50});
    EXPECT_EQ(f.path(), dir_.file("Phones.vrn"));
    EXPECT_EQ(other_files("Phones.vrn"), std::vector<std::string>{});
    EXPECT_EQ(f.name(), "Phone list");
    EXPECT_EQ(f.key_length(), 12);
    // The geometry follows from the options: 12 + 1 = 13 bytes a slot, 1024 / 13 = 78 slots a
    // block, and 50 records fit in one block. The file is 128 + 1024 + 3120 = 4272 bytes, with
    // room for 78 records rather than 50.
    EXPECT_EQ(f.slot_size(), 13);
    EXPECT_EQ(f.record_size(), 40);
    EXPECT_EQ(f.keys_per_block(), 78);
    EXPECT_EQ(f.hash_blocks(), 1);
    EXPECT_EQ(f.capacity(), 78);
    EXPECT_EQ(f.file_size(), 128 + 1024 + 78 * 40);
    const std::string bytes = testing_support::read_file(f.path());
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), f.file_size());
    // The length is passed because the text holds a NUL, at which a plain literal would end: 7
    // bytes of signature and 10 of name.
    EXPECT_EQ(bytes.substr(0, 17), std::string("VORNII\0Phone list", 17));
    // Holds only before the first insert: from offset 41 on, the rest of the header, the index and
    // the records are all zero.
    EXPECT_EQ(bytes.find_first_not_of('\0', 41), std::string::npos);
    EXPECT_EQ(f.check(), std::vector<std::string>{});

    // Opened with or without the extension, in any case; the utility's own open agrees.
    f.insert("SMITH", "555-0142");
    EXPECT_EQ(vorn::File::open(dir_.file("PHONES")).find("SMITH")->data, padded("555-0142", 40));
    EXPECT_EQ(vorn::File::open(dir_.file("phones.VRN")).capacity(), 78);
    ASSERT_EQ(vorn::vr_open(1, dir_.file("PHONES").c_str()), 0);
    // The table is indexed by the file number given to vr_open, and its record count is the
    // capacity, not the 50 asked for.
    EXPECT_EQ(vorn::ftbl[1].records, 78);
}

TEST_F(FileTest, ANameWithAnExtensionOfItsOwnIsTakenAsItIs) {
    vorn::File made = vorn::File::create(dir_.file("phones.v2"), {"P", 12, 40, 50});
    EXPECT_EQ(made.path(), dir_.file("phones.v2"));
    made.insert("SMITH", "555-0142");
    EXPECT_EQ(vorn::File::open(dir_.file("PHONES.V2")).find("SMITH")->data, padded("555-0142", 40));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("phones.v2.vrn")));
}

TEST_F(FileTest, AFailedCreateLeavesNothing) {
    struct Case {
        dosio::op op;
        int nth;
        int code;
    };
    // Each case arms one fault in one stage of the create. The failed index write has a code of
    // its own, 9, while the header and record writes share 7.
    const Case cases[] = {
        // The header, the zeroed index and the zeroed records are a write each.
        {dosio::op::create, 1, 19}, {dosio::op::write, 1, 7},  {dosio::op::write, 2, 9},
        {dosio::op::write, 3, 7},   {dosio::op::commit, 1, 20}, {dosio::op::rename, 1, 19},
    };
    for (const Case &c : cases) {
        dosio::fail_nth(c.op, c.nth);
        EXPECT_EQ(code_of([&] { vorn::File::create(dir_.file("new"), {"N", 4, 8, 300}); }),
                  c.code)
            << static_cast<int>(c.op) << "/" << c.nth;
        dosio::clear_faults();
        // Called without a name to keep, so neither the new file nor a work file may remain.
        EXPECT_EQ(other_files(), std::vector<std::string>{});
    }
}

TEST_F(FileTest, LookupsEndInAnIndexWithoutANeverUsedSlot) {
    // One block of 24 slots, every one holding the same key: a continued lookup would come
    // round to the first record for ever.
    vorn::File f = vorn::File::create(dir_.file("dup"), {"DUP", 40, 8, 0});
    // A count of 0 still gives one whole block.
    ASSERT_EQ(f.capacity(), 24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(f.insert("K", std::to_string(i)), i);
    const std::vector<vorn::record> all = f.find_all("K");
    ASSERT_EQ(all.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(all[static_cast<std::size_t>(i)].data, padded(std::to_string(i), 8));
    // The index is full, yet the put succeeds: the key is there, so its first record is replaced
    // in place and no slot is needed.
    EXPECT_EQ(f.put("K", "new"), 0);
    EXPECT_EQ(f.erase_all("K"), 24u);
    // Erased slots become deleted, not unused again, so even the emptied index has no never-used
    // slot to end a lookup.
    EXPECT_EQ(f.stats().deleted, 24);
    EXPECT_TRUE(f.records().begin() == f.records().end());
}

TEST_F(FileTest, Stats) {
    // Three blocks of 24: block 2 full of its own keys and three more of them wrapped round to
    // block 0 (a walk of one block), one key at home in block 1, one deleted in block 0.
    KeyedFile kf = KeyedFile::create(dir_.file("s.vrn"), keyed_layout_blocks(41, 8, 3));
    vorn::File f = vorn::File::open(dir_.file("s"));
    // Of these 27 keys, 24 fill their home block 2 and the last 3 go on to block 0.
    for (int i = 0; i < 27; ++i)
        f.insert(key_for_block(2, 3, 6, i), "x");
    f.insert(key_for_block(1, 3, 6, 99), "x");
    f.erase(f.insert(key_for_block(0, 3, 6, 98), "x"));
    const vorn::file_stats s = f.stats();
    EXPECT_EQ(s.live, 28);
    EXPECT_EQ(s.deleted, 1);
    // A deleted slot does not count as unused: 28 live and 1 deleted leave 43 of 72. The fill
    // below counts live records only.
    EXPECT_EQ(s.unused, 72 - 29);
    EXPECT_EQ(s.overflow, 3);
    EXPECT_EQ(s.longest_walk, 1);
    EXPECT_DOUBLE_EQ(s.fill, 28.0 / 72);
}

// The same random operations on two copies of one file, one of them inside held turns of
// random length (nested at times): the same results and the same bytes.
TEST_F(FileTest, HeldTurnsChangeNothingButTheLocking) {
    // 2 blocks of 24 slots: overflow, deleted slots reused and a full index all happen.
    const vorn::create_options opts{"TURNS", 40, 6, 30};
    // Slots of 41 bytes give 24 to a block, so 30 records make 2 blocks and a capacity of 48. The
    // data is at most four digits and fits the 6 bytes.
    vorn::File single = vorn::File::create(dir_.file("single"), opts);
    vorn::File held = vorn::File::create(dir_.file("held"), opts);
    std::mt19937 rng(20261222);
    const int capacity = single.capacity();
    // Declared after the files, so turns still open when the test is left early end before the
    // File they came from is destroyed.
    std::vector<vorn::held_turn> turns;
    std::string log_single, log_held;
    // Runs one operation and writes its outcome to the log, a failure as "!" and its code.
    // Failures are therefore compared between the two files just like results.
    auto step = [&](vorn::File &f, std::string &log, unsigned what, const std::string &k,
                    int recno, const std::string &data) {
        try {
            switch (what) {
            case 0: log += std::to_string(f.insert(k, data)); break;
            case 1: log += std::to_string(f.put(k, data)); break;
            case 2: f.write(recno, data); break;
            case 3: f.erase(recno); break;
            case 4: log += std::to_string(f.erase_all(k)); break;
            default:
                for (const vorn::record &r : f.find_all(k))
                    log += std::to_string(r.number) + r.data;
            }
        } catch (const vorn::error &e) {
            log += "!" + std::to_string(e.code().value());
        }
        log += ";";
    };
    for (int i = 0; i < 3000; ++i) {
        if (rng() % 12 == 0) turns.push_back(held.turn());
        // Ending a turn is likelier than starting one, 1 in 9 against 1 in 12, so the nesting
        // stays shallow.
        if (!turns.empty() && rng() % 9 == 0) turns.pop_back();
        // Stores outweigh deletes, so the index fills now and then.
        constexpr unsigned mix[] = {0, 0, 0, 1, 1, 2, 3, 5, 5, 5};
        // All random values are drawn here, outside step, so both files get exactly the same
        // operation. Erasing a whole key is kept to 1 in 40, as it would empty the index too often
        // to let it fill.
        const unsigned what = rng() % 40 == 0 ? 4 : mix[rng() % std::size(mix)];
        const std::string k(1, "ABCDEFGH"[rng() % 8]);
        const int recno = static_cast<int>(rng() % static_cast<unsigned>(capacity));
        const std::string data = std::to_string(i);
        step(single, log_single, what, k, recno, data);
        step(held, log_held, what, k, recno, data);
    }
    // Ends the turns still held, so the bytes are compared with no turn open on either file.
    turns.clear();
    EXPECT_EQ(log_single, log_held);
    EXPECT_TRUE(testing_support::read_file(single.path()) ==
                testing_support::read_file(held.path()));
    // -3 is the code of a full index. Without this check, a change to the mix could quietly stop
    // the test from reaching that state.
    EXPECT_NE(log_single.find("!-3"), std::string::npos) << "the index never filled";
}

TEST_F(FileTest, TurnsAndReopen) {
    const std::string path = dir_.file("t");
    vorn::File f = vorn::File::create(path, {"T", 4, 8, 10});
    vorn::File other = vorn::File::open(path);
    {
        const vorn::held_turn outer = f.turn();
        vorn::held_turn inner = f.turn();
        f.insert("A", "a");
        // The move hands the inner turn over, so the destructor of inner must not give it back a
        // second time. The insert after it still runs inside both turns.
        const vorn::held_turn moved = std::move(inner);
        f.insert("B", "b");
    }
    // Every turn that ended gave the lock back: another File of the file gets its turn.
    { const vorn::held_turn t = other.turn(); }
    vorn::File ro = vorn::File::open(path, vorn::open_mode::read_only);
    EXPECT_EQ(code_of([&] { (void)ro.turn(); }), 16);

    // A resize replaces the file: the old one's signature is overwritten and its name holds
    // the new file. The old one gives no turn; reopen takes up the new one and its geometry,
    // also inside a turn, which then holds the new file.
    KeyedFile::create(dir_.file("new.vrn"), keyed_layout_blocks(9, 16, 3));
    // The signature must be overwritten before the rename; afterwards f.path() names the new file,
    // and that one would be spoiled instead.
    KeyedFile(f.path()).put_bytes(0, "REPLCD");
    std::filesystem::rename(dir_.file("new.vrn"), f.path());
    EXPECT_EQ(code_of([&] { (void)f.turn(); }), 14);
    EXPECT_EQ(code_of([&] { f.insert("C", "c"); }), 14);
    f.reopen();
    // The new layout has slots of 9 bytes, which is a key length of 8. It starts out empty, so "A"
    // is gone.
    EXPECT_EQ(f.key_length(), 8);
    EXPECT_EQ(f.record_size(), 16);
    EXPECT_FALSE(f.find("A"));
    // Reopening f did nothing for other, which still has the replaced file and must be reopened
    // itself.
    EXPECT_EQ(code_of([&] { (void)other.turn(); }), 14);
    {
        vorn::File third = vorn::File::open(path);
        // Declared after third, so the turn ends first. It was taken on one file and is given back
        // on the one that reopen switched to.
        const vorn::held_turn t = third.turn();
        KeyedFile::create(dir_.file("newer.vrn"), keyed_layout_blocks(5, 8, 1));
        std::filesystem::rename(dir_.file("newer.vrn"), f.path());
        third.reopen();
        EXPECT_EQ(third.key_length(), 4);
        third.insert("D", "d");
    }
    // f still has the file from before the second replacement. That it gets a turn on the newer
    // one shows that third's turn released the lock there.
    f.reopen();
    { const vorn::held_turn t = f.turn(); }
    EXPECT_TRUE(f.find("D"));
    // A reopen that fails leaves the object as it was.
    std::filesystem::rename(f.path(), dir_.file("elsewhere.vrn"));
    EXPECT_EQ(code_of([&] { f.reopen(); }), 3);
    // f goes on reading the file it already has open, although its path no longer names one.
    EXPECT_TRUE(f.find("D"));
}

// The rehash of a resize from File to File: the live records of the old file go into the new
// one, and an old file that another resize has replaced is not rehashed (it would bring back
// what was changed since), with nothing stored into the new file.
TEST_F(FileTest, RehashFromFileToFile) {
    vorn::File old = vorn::File::create(dir_.file("old"), {"OLD", 4, 8, 20});
    old.insert("A", "a");
    old.erase(old.insert("B", "b"));
    old.insert("CC", "cc");
    dosio::work_file work(dir_.file("new.vrn")), stale_work(dir_.file("stale.vrn"));
    const vorn::create_options wider{"NEW", 6, 10, 40};
    vorn::File made = vorn::File::create(work, dir_.file("new.vrn"), wider);
    // A start value of -1 tells a progress call that was never made from one that reported 0.
    std::int32_t shown = -1;
    const auto progress = [&shown](std::int32_t n) { shown = n; };
    const vorn::rehash_result r = vorn::rehash(old, made, progress);
    // Reaching the end of the scan is how a complete rehash finishes. Two records are stored, "A"
    // and "CC"; the deleted "B" is passed over.
    EXPECT_EQ(r.rc, vorn::result::end_of_scan);
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(made.find("CC"));
    // The record grows from 8 to 10 bytes and the added bytes are zero.
    EXPECT_EQ(made.find("CC")->data, padded("cc", 10));
    EXPECT_TRUE(made.find("A"));
    EXPECT_FALSE(made.find("B"));

    // Marks the old file as replaced. The refusal must come before the first record is stored and
    // before progress is called, which is why shown is set back to -1.
    KeyedFile(old.path()).put_bytes(0, "REPLCD");
    vorn::File stale = vorn::File::create(stale_work, dir_.file("stale.vrn"), wider);
    shown = -1;
    EXPECT_EQ(code_of([&] { (void)vorn::rehash(old, stale, progress); }), 14);
    EXPECT_EQ(stale.stats().live, 0);
    EXPECT_EQ(shown, -1);
}

} // namespace
