// import and salvage into a new file store through the in-memory index; over generated files
// the new file must have the bytes that one insert per record gives: `import --append` into an
// empty file of the same geometry, and File::insert of every live record in record-number
// order. Keys are drawn from a few letters, so that they crowd a few home blocks, repeat, and
// wrap round full blocks; some files are filled to the last slot.
#include "vorn_run.h"

#include "support/vorn_fixture.h"
#include "vorn/file.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using testing_support::KeyedFile;
using testing_support::ScratchDir;
using testing_support::read_file;
using testing_support::write_file;
using vorn_testing::vorn;

struct shape {
    int key_length, record_size;
    int count; // rows or records
    bool fill; // as many as the file has positions
};

const shape shapes[] = {
    {1, 2, 700, true}, {3, 7, 300, false}, {9, 40, 500, true}, {40, 512, 60, false},
    {12, 33, 1000, false},
};

std::string random_key(std::mt19937 &rng, int key_length) {
    std::uniform_int_distribution<int> len(1, std::min(key_length, 4)), letter(0, 2);
    std::string k(static_cast<std::size_t>(len(rng)), ' ');
    for (char &c : k)
        c = static_cast<char>('A' + letter(rng));
    return k;
}

std::int64_t positions_for(int key_length, std::int64_t records) {
    const std::int64_t kpb = 1024 / (key_length + 1);
    return (records / kpb + 1) * kpb;
}

TEST(BulkStore, ImportIntoANewFileHasTheBytesOfOneInsertPerRow) {
    std::mt19937 rng(2317);
    for (const shape &s : shapes) {
        SCOPED_TRACE("key length " + std::to_string(s.key_length));
        ScratchDir dir;
        const std::int64_t rows = s.fill ? positions_for(s.key_length, s.count) : s.count;
        write_file(dir.file("one.layout"), "v text " + std::to_string(s.record_size) + "\n");
        std::string csv = "key,v\n";
        std::uniform_int_distribution<int> len(0, s.record_size - 1);
        for (std::int64_t i = 0; i < rows; ++i)
            csv += random_key(rng, s.key_length) + "," +
                   std::string(static_cast<std::size_t>(len(rng)), 'a' + i % 26) + "\n";
        const std::vector<std::string> geometry = {"--key-length", std::to_string(s.key_length),
                                                   "--records", std::to_string(s.count)};
        // Random keys may come twice: every row is one insert.
        std::vector<std::string> args = {"import", "new", "--layout", "one.layout", "--duplicates"};
        args.insert(args.end(), geometry.begin(), geometry.end());
        auto made = vorn(dir, args, csv);
        ASSERT_EQ(made.status, 0) << made.errors;

        const std::string name = vorn::File::open(dir.file("new.vrn")).name();
        args = {"create", "ref", "--record-size", std::to_string(s.record_size), "--name", name};
        args.insert(args.end(), geometry.begin(), geometry.end());
        ASSERT_EQ(vorn(dir, args).status, 0);
        auto appended = vorn(dir, {"import", "ref", "--layout", "one.layout", "--append",
                                   "--duplicates"},
                             csv);
        ASSERT_EQ(appended.status, 0) << appended.errors;
        // The reference's stores keep their change counter in the reserved header bytes.
        EXPECT_TRUE(KeyedFile(dir.file("new.vrn")).content() ==
                    KeyedFile(dir.file("ref.vrn")).content());
    }
}

TEST(BulkStore, SalvageHasTheBytesOfOneInsertPerLiveRecord) {
    std::mt19937 rng(2318);
    for (const shape &s : shapes) {
        SCOPED_TRACE("key length " + std::to_string(s.key_length));
        ScratchDir dir;
        {
            auto old = vorn::File::create(dir.file("old.vrn"),
                                          {"OLD", s.key_length, s.record_size, s.count});
            const std::int64_t stored = s.fill ? old.capacity() : s.count;
            std::uniform_int_distribution<int> byte(0, 255);
            for (std::int64_t i = 0; i < stored; ++i) {
                std::string data(static_cast<std::size_t>(s.record_size), '\0');
                for (char &c : data)
                    c = static_cast<char>(byte(rng));
                const std::int32_t r = old.insert(random_key(rng, s.key_length), data);
                if (i % 7 == 3) old.erase(r);
            }
        }
        // A damaged key in the first block's first slot, which salvage passes over: no
        // terminator inside the slot.
        KeyedFile(dir.file("old.vrn"))
            .put_slot_bytes(0, 0, std::string(static_cast<std::size_t>(s.key_length + 1), '\x7f'));
        // The same room, and less room than the old file has (more blocks to wrap through
        // when the old one was full, fewer hash blocks otherwise).
        for (const std::string &records : {std::string(), std::to_string(s.count / 2)}) {
            SCOPED_TRACE("--records " + records);
            std::filesystem::remove(dir.file("new.vrn"));
            std::filesystem::remove(dir.file("ref.vrn"));
            std::vector<std::string> args = {"salvage", "old", "new"};
            if (!records.empty()) args.insert(args.end(), {"--records", records});
            auto old = vorn::File::open(dir.file("old.vrn"), vorn::open_mode::read_only);
            auto ref = vorn::File::create(
                dir.file("ref.vrn"),
                {"OLD", s.key_length, s.record_size,
                 records.empty() ? old.capacity() - 1 : std::stoll(records)});
            std::int64_t live = 0;
            bool fits = true;
            for (const vorn::record &r : old.records()) {
                if (r.key[0] == '\x7f') continue;
                if (++live > ref.capacity()) {
                    fits = false;
                    break;
                }
                ref.insert(r.key, r.data);
            }
            auto salvaged = vorn(dir, args);
            if (!fits) {
                EXPECT_EQ(salvaged.status, 1) << salvaged.errors;
                EXPECT_FALSE(std::filesystem::exists(dir.file("new.vrn")));
                continue;
            }
            ASSERT_EQ(salvaged.status, 0) << salvaged.errors;
            EXPECT_NE(salvaged.errors.find("copied " + std::to_string(live) + " records"),
                      std::string::npos)
                << salvaged.errors;
            // The reference's stores keep their change counter in the reserved header bytes.
        EXPECT_TRUE(KeyedFile(dir.file("new.vrn")).content() ==
                    KeyedFile(dir.file("ref.vrn")).content());
        }
    }
}

} // namespace
