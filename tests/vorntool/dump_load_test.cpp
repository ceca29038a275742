// dump and load: a file and the one loaded from its dump have the same definition and the
// same live (key, record) pairs; a damaged or hostile dump, a failing disk or a kill leave no
// file behind.
#include "vorn_run.h"

#include "support/vorn_fixture.h"
#include "vorn/file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::key_for_block;
using testing_support::KeyedFile;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;
using vorn_testing::vorn;

// Three blocks of 102 slots (key length 9, record size 16) laid out as a long-used file looks:
// block 2 full of keys at home, so one more key with home 2 wrapped round into block 0; a
// deleted slot in front of live ones; two records under one key; records with bytes at the
// very end and records of zeros only.
KeyedFile used_file(const std::string &path) {
    auto h = testing_support::keyed_layout_blocks(10, 16, 3);
    h.filename = "USED FILE";
    auto f = KeyedFile::create(path, h);
    for (int s = 0; s < 102; ++s) {
        f.put_key(2, s, key_for_block(2, 3, 9, s));
        f.put_record(2 * 102 + s, std::string(1, static_cast<char>(s)) + "rec");
    }
    f.put_key(0, 0, key_for_block(2, 3, 9, 102)); // wrapped past the last block
    f.put_record(0, std::string(15, '\0') + "\xff");
    f.put_key(0, 1, "GONE");
    f.mark_deleted(0, 1);
    f.put_key(0, 2, key_for_block(0, 3, 5));
    f.put_record(2, "\"quoted\\\"");
    f.put_key(1, 0, key_for_block(1, 3, 4));
    f.put_key(1, 1, key_for_block(1, 3, 4)); // the same key again
    f.put_record(102, "first");
    f.put_record(103, "second");
    return f;
}

std::vector<std::string> sorted_pairs(const ScratchDir &dir, const std::string &file) {
    auto r = vorn(dir, {"list", file, "--hex"});
    EXPECT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> lines;
    std::istringstream in(r.screen);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

nlohmann::json info(const ScratchDir &dir, const std::string &file) {
    auto r = vorn(dir, {"info", file, "--json"});
    EXPECT_EQ(r.status, 0) << r.errors;
    return nlohmann::json::parse(r.screen);
}

TEST(DumpLoad, GivesTheSameDefinitionAndLivePairs) {
    ScratchDir dir;
    used_file(dir.file("used.vrn"));
    auto dumped = vorn(dir, {"dump", "used", "used.dump"});
    ASSERT_EQ(dumped.status, 0) << dumped.errors;
    // The file has a key with two records: a load takes both only when asked.
    auto refused = vorn(dir, {"load", "copy", "used.dump"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("is there already, on line "), std::string::npos)
        << refused.errors;
    auto loaded = vorn(dir, {"load", "copy", "used.dump", "--duplicates"});
    ASSERT_EQ(loaded.status, 0) << loaded.errors;
    EXPECT_EQ(loaded.errors, "");

    auto a = info(dir, "used"), b = info(dir, "copy");
    for (const char *k : {"name", "key_length", "slot_size", "record_size", "records",
                          "hash_blocks", "keys_per_block", "total_bytes", "live"})
        EXPECT_EQ(a[k], b[k]) << k;
    EXPECT_EQ(a["live"], 106);
    EXPECT_EQ(b["deleted"], 1) << "the deleted slot in front of a live key of its block";
    EXPECT_EQ(sorted_pairs(dir, "used"), sorted_pairs(dir, "copy"));
    EXPECT_EQ(vorn(dir, {"check", "copy"}).status, 0);

    // Through a pipe, with more room and another name.
    auto piped = vorn(dir, {"dump", "used"});
    auto roomy = vorn(dir, {"load", "roomy", "-", "--records", "1000", "--name", "ROOMY",
                            "--duplicates"},
                      piped.screen);
    ASSERT_EQ(roomy.status, 0) << roomy.errors;
    EXPECT_EQ(info(dir, "roomy")["records"], 1020);
    EXPECT_EQ(info(dir, "roomy")["name"], "ROOMY");
    EXPECT_EQ(sorted_pairs(dir, "used"), sorted_pairs(dir, "roomy"));
}

TEST(DumpLoad, TheDumpOfASmallFileIsTheDocumentedText) {
    ScratchDir dir;
    ASSERT_EQ(vorn(dir, {"create", "t", "--key-length", "3", "--record-size", "4", "--records",
                         "0", "--name", "T"}).status, 0);
    ASSERT_EQ(vorn(dir, {"put", "t", "K", "a\"\\"}).status, 0);
    ASSERT_EQ(vorn(dir, {"put", "t", "L", ""}).status, 0);
    auto r = vorn(dir, {"dump", "t"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.screen, "format vorn-dump 2\nname \"T\"\nkey-length 3\n"
                        "record-size 4\npositions 256\nlive 2\nrecord 0 \"K\"\n \"a\\\"\\\\\"\n"
                        "record 1 \"L\"\nend 2\n");
}

TEST(DumpLoad, TheLoadedFileHasTheBytesOfOneInsertPerRecord) {
    ScratchDir dir;
    // 300 records of one home block in a file of two blocks of 256 slots: the first block
    // fills, the rest wrap round into the other one.
    std::string dump = "format vorn-dump 1\nname \"SAME\"\nkey-length 3\nrecord-size 4\n"
                       "positions 512\nlive 300\n";
    {
        auto ref = vorn::File::create(dir.file("ref.vrn"), {"SAME", 3, 4, 511});
        for (int i = 0; i < 300; ++i) {
            std::string key = key_for_block(1, 2, 3, i), data = std::to_string(i);
            ref.insert(key, data);
            dump += "record \"" + key + "\"\n \"" + data + "\"\n";
        }
    }
    dump += "end 300\n";
    auto r = vorn(dir, {"load", "new"}, dump);
    ASSERT_EQ(r.status, 0) << r.errors;
    // The reference's stores kept their change counter in the reserved header bytes.
    EXPECT_TRUE(KeyedFile(dir.file("new.vrn")).content() ==
                KeyedFile(dir.file("ref.vrn")).content());
    // One record more than --records leaves room for finds the index full.
    std::string over = "format vorn-dump 1\nname \"T\"\nkey-length 40\nrecord-size 2\n"
                       "positions 48\nlive 25\n";
    for (int i = 0; i < 25; ++i)
        over += "record \"k" + std::to_string(i) + "\"\n";
    over += "end 25\n";
    auto full = vorn(dir, {"load", "over", "-", "--records", "0"}, over);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.errors, "vorn: over.vrn: the index is full: no free slot for the key\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.vrn", "ref.vrn"}));
}

// A file as years of use leave it: 12 blocks of 102 slots; keys holding every byte value 1 to
// 255; 150 keys of one home block filling it and the next and wrapping round into block 0;
// records of every byte value; keys erased inside those chains, a slot reused by a shorter key
// (the old key's tail stays behind its NUL), and the chain's last key erased.
struct used_slots {
    std::int32_t tail = -1; // the erased last key of the cluster: no lookup passes over it
};

used_slots well_used_file(const std::string &path) {
    auto f = vorn::File::create(path, {"WELL USED", 9, 64, 12 * 102 - 1});
    EXPECT_EQ(f.hash_blocks(), 12);
    std::string all_bytes;
    for (int c = 0; c < 256; ++c)
        all_bytes += static_cast<char>(255 - c);
    int n = 0;
    auto data = [&] { return all_bytes.substr(static_cast<std::size_t>(n++ % 192), 64); };
    for (int c = 1; c < 256; ++c) {
        f.insert(std::string("zzzz") + static_cast<char>(c), data());
        if (c >= 2) f.insert(static_cast<char>(c) + std::string("zzzz"), data());
    }
    std::vector<std::int32_t> cluster;
    for (int v = 0; v < 150; ++v)
        cluster.push_back(f.insert(key_for_block(10, 12, 9, v), data()));
    f.erase(cluster[3]);
    f.erase(cluster[40]);
    f.erase(cluster[41]);
    EXPECT_EQ(f.insert(key_for_block(10, 12, 4), data()), cluster[3]) << "a shorter key reuses it";
    used_slots u;
    u.tail = cluster.back();
    f.erase(u.tail);
    EXPECT_LT(u.tail, 102) << "the cluster wraps round into block 0";
    return u;
}

// The bytes a load must give for `original`: the header, each live key up to its NUL and its
// record, a deleted mark alone where a lookup passes over it, zeros everywhere else.
std::string live_content(const std::string &original, int keysize, int kpb, int hblocks,
                         int recsize, std::int32_t unwalked) {
    std::string out(original.size(), '\0');
    out.replace(0, 128, original, 0, 128);
    const std::size_t dbeg = 128 + 1024 * static_cast<std::size_t>(hblocks);
    for (std::int32_t n = 0; n < kpb * hblocks; ++n) {
        const std::size_t slot = 128 + 1024 * static_cast<std::size_t>(n / kpb) +
                                 static_cast<std::size_t>(n % kpb * keysize);
        const char first = original[slot];
        if (first == 1 && n != unwalked) out[slot] = 1;
        if (first == 0 || first == 1) continue;
        const std::size_t len = original.find('\0', slot) - slot;
        out.replace(slot, len, original, slot, len);
        const std::size_t at = dbeg + static_cast<std::size_t>(n) * recsize;
        out.replace(at, recsize, original, at, recsize);
    }
    return out;
}

TEST(DumpLoad, RoundTripKeepsEveryRecordAtItsNumber) {
    ScratchDir dir;
    const used_slots u = well_used_file(dir.file("used.vrn"));
    auto first = vorn(dir, {"dump", "used"});
    ASSERT_EQ(first.status, 0) << first.errors;
    // "zzzzz" comes twice, as both of its spellings.
    auto load = vorn(dir, {"load", "copy", "-", "--duplicates"}, first.screen);
    ASSERT_EQ(load.status, 0) << load.errors;
    auto second = vorn(dir, {"dump", "copy"});
    EXPECT_TRUE(second.screen == first.screen) << "dump, load, dump gives the same text";

    // Apart from the change counter that the original's stores keep in the reserved header bytes.
    const std::string original = KeyedFile(dir.file("used.vrn")).content();
    const std::string loaded = KeyedFile(dir.file("copy.vrn")).content();
    EXPECT_TRUE(loaded == live_content(original, 10, 102, 12, 64, u.tail));
    // Every key finds the records it found before, in the same order.
    auto a = vorn::File::open(dir.file("used.vrn"), vorn::open_mode::read_only);
    auto b = vorn::File::open(dir.file("copy.vrn"), vorn::open_mode::read_only);
    std::int64_t keys = 0;
    for (const vorn::record &r : a.records()) {
        auto was = a.find_all(r.key), now = b.find_all(r.key);
        ASSERT_EQ(now.size(), was.size()) << r.number;
        for (std::size_t i = 0; i < was.size(); ++i) {
            EXPECT_EQ(now[i].number, was[i].number);
            EXPECT_TRUE(now[i].data == was[i].data);
        }
        ++keys;
    }
    EXPECT_EQ(keys, 255 + 254 + 150 - 3 + 1 - 1);
    EXPECT_EQ(b.stats().deleted, 2) << "the two erased slots inside the cluster's chain";
    EXPECT_EQ(vorn(dir, {"check", "copy"}).status, 0);
}

struct load_case {
    const char *what;
    std::string dump;
    std::vector<std::string> options;
    std::string listed; // list --numbers --hex of the loaded file
};

TEST(DumpLoad, EachKindOfDumpIsPlacedAsItSays) {
    // One block of 256 slots, keys K, L and M all at home.
    const std::string head = "name \"T\"\nkey-length 3\nrecord-size 2\npositions 256\nlive ";
    std::vector<load_case> cases = {
        {"version 2: at the numbers given", "format vorn-dump 2\n" + head +
             "2\nrecord 7 \"K\"\n \"a\"\nrecord 9 \"L\"\nend 2\n",
         {}, "7\tK\t6100\n9\tL\t0000\n"},
        {"version 1: placed as one insert each", "format vorn-dump 1\n" + head +
             "2\nrecord \"K\"\n \"a\"\nrecord \"L\"\nend 2\n",
         {}, "0\tK\t6100\n1\tL\t0000\n"},
        {"a byte order mark and CR LF", "\xEF\xBB\xBF" "format vorn-dump 2\r\n" + head +
             "1\r\nrecord 3 \"K\"\r\nend 1\r\n",
         {}, "3\tK\t0000\n"},
        {"more room: placed anew", "format vorn-dump 2\n" + head +
             "1\nrecord 200 \"K\"\nend 1\n",
         {"--records", "300"}, "0\tK\t0000\n"},
        {"a record taken out by hand: the chain still reaches M",
         "format vorn-dump 2\n" + head + "2\nrecord 0 \"K\"\nrecord 2 \"M\"\nend 2\n", {},
         "0\tK\t0000\n2\tM\t0000\n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        std::vector<std::string> args = {"load", "new", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = vorn(dir, args, c.dump);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.errors;
        EXPECT_EQ(vorn(dir, {"list", "new", "--numbers", "--hex"}).screen, c.listed) << c.what;
        for (const char *key : {"K", "L", "M"}) {
            const bool listed = c.listed.find(std::string("\t") + key + "\t") != std::string::npos;
            EXPECT_EQ(vorn(dir, {"get", "new", key, "--hex"}).status, listed ? 0 : 1)
                << c.what << ": " << key;
        }
        EXPECT_EQ(vorn(dir, {"check", "new"}).status, 0) << c.what;
    }
}

struct bad_dump {
    const char *what;
    std::string body; // after the definition of a 3-character key, 4-byte record file
    int line;
    bool numbered = false; // a version 2 dump
};

TEST(DumpLoad, DamagedOrHostileDumpsAreRefusedWithTheLineAndLeaveNoFile) {
    // Two hash blocks, so that a key can hash outside the index.
    const std::string head = "format vorn-dump 1\nname \"T\"\nkey-length 3\nrecord-size 4\n"
                             "positions 512\nlive 1\n";
    std::vector<bad_dump> cases = {
        {"wrong count", "record \"K\"\nend 2\n", 8},
        {"bad hex", "record \"K\"\n \"\\x4\"\nend 1\n", 8},
        {"key too long", "record \"KEYS\"\nend 1\n", 7},
        {"record too long", "record \"K\"\n \"abcde\"\nend 1\n", 8},
        {"key the index cannot hash", "record \"\\x80\"\nend 1\n", 7},
        {"cut short", "record \"K\"\n", 8},
    };
    const std::string v2 = "format vorn-dump 2\nname \"T\"\nkey-length 3\nrecord-size 4\n"
                           "positions 512\nlive 2\n";
    cases.push_back({"numbers out of order", "record 5 \"K\"\nrecord 5 \"L\"\nend 2\n", 8, true});
    cases.push_back({"number past the positions", "record 512 \"K\"\nrecord 0 \"L\"\nend 2\n", 7, true});
    cases.push_back({"no number", "record \"K\"\nrecord 0 \"L\"\nend 2\n", 7, true});
    cases.push_back({"a key twice", "record 1 \"K\"\nrecord 2 \"K\"\nend 2\n", 8, true});
    for (const auto &c : cases) {
        ScratchDir dir;
        write_file(dir.file("in.dump"), (c.numbered ? v2 : head) + c.body);
        auto r = vorn(dir, {"load", "new", "in.dump"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.errors.rfind("vorn: in.dump: line " + std::to_string(c.line) + ": ", 0), 0u)
            << c.what << ": " << r.errors;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in.dump"}) << c.what;
    }
}

TEST(DumpLoad, AnExistingFileIsRefusedAndKept) {
    ScratchDir dir;
    ASSERT_EQ(vorn(dir, {"create", "t", "--key-length", "3", "--record-size", "4", "--records",
                         "0"}).status, 0);
    std::string before = read_file(dir.file("t.vrn"));
    auto dump = vorn(dir, {"dump", "t"}).screen;
    auto r = vorn(dir, {"load", "T", "-"}, dump);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "vorn: t.vrn: a file of that name already exists\n");
    EXPECT_EQ(read_file(dir.file("t.vrn")), before);
}

TEST(DumpLoad, AFailingOrFullDiskLeavesNoFile) {
    ScratchDir dir;
    ASSERT_EQ(vorn(dir, {"create", "src", "--key-length", "3", "--record-size", "4", "--records",
                         "0"}).status, 0);
    for (const char *k : {"a", "b", "c"})
        ASSERT_EQ(vorn(dir, {"put", "src", k, k}).status, 0);
    auto dump = vorn(dir, {"dump", "src"}).screen;
    // The n-th write fails (or stores only part, as on a full disk), for every n until the load
    // gets through; and the commit fails.
    std::vector<std::string> faults = {"commit:1"};
    for (const char *kind : {"", ":short"})
        for (int n = 1; n <= 12; ++n)
            faults.push_back("write:" + std::to_string(n) + kind);
    int loaded = 0;
    for (const auto &fault : faults) {
        auto r = vorn(dir, {"load", "copy", "-"}, dump, {"DOSIO_FAULTS=" + fault});
        if (r.status == 0) {
            ++loaded;
            EXPECT_EQ(sorted_pairs(dir, "src"), sorted_pairs(dir, "copy")) << fault;
            ASSERT_EQ(::unlink(dir.file("copy.vrn").c_str()), 0);
            continue;
        }
        EXPECT_EQ(r.status, 2) << fault << ": " << r.errors;
        EXPECT_EQ(r.errors.rfind("vorn: copy.vrn: ", 0), 0u) << fault << ": " << r.errors;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"src.vrn"}) << fault;
    }
    EXPECT_GE(loaded, 2) << "the last faults come after the load's last write";
    EXPECT_LT(loaded, 20);
}

TEST(DumpLoad, AKilledLoadLeavesNoFile) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ScratchDir dir;
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            ::execl(VORN_EXE, VORN_EXE, "load", "new", "-", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        std::string part = "format vorn-dump 1\nname \"T\"\nkey-length 3\nrecord-size 4\n"
                           "positions 256\nlive 2\nrecord \"K\"\n";
        ASSERT_EQ(::write(in[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
        // The work file is made and named once the load has begun; then the load waits for
        // the rest of its input.
        std::vector<std::string> work = {".new.vrn." + std::to_string(pid) + "-0.new"};
        for (int i = 0; i < 500 && names_in(dir.path()) != work; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(names_in(dir.path()), work);
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(in[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{}) << sig;
    }
}

} // namespace
