#include "ssort/sort.h"

#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace ssort;
namespace fs = std::filesystem;

namespace {

struct Tag {
    std::string text;
    std::int32_t pos;
};

// The tag order written out again from its definition, as the model the sort is checked
// against: a to z taken as capitals, bytes unsigned, a zero byte ends a tag, at most `len` bytes.
int tag_order(const std::uint8_t *a, const std::uint8_t *b, int len) {
    for (int i = 0; i < len; ++i) {
        unsigned ca = a[i], cb = b[i];
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

int order(const std::string &a, const std::string &b, int len) {
    std::string x = a, y = b;
    x.resize(std::size_t(len) + 1, '\0');
    y.resize(std::size_t(len) + 1, '\0');
    return tag_order(reinterpret_cast<const std::uint8_t *>(x.data()),
                     reinterpret_cast<const std::uint8_t *>(y.data()), len);
}

constexpr std::size_t full_buffer = 51200;

// Entries a buffer holds, and so the tags after which it spills one block.
std::size_t entries_per_block(int staglen, std::size_t bufsize = full_buffer) {
    return bufsize / std::size_t(staglen + 4);
}

// Work files go to a directory of the test's own, so that what is left behind can be seen.
class SortTest : public ::testing::Test {
  protected:
    testing_support::ScratchDir scratch;
    std::string tmpdir = scratch.file("tmp");

    void SetUp() override {
        fs::create_directory(tmpdir);
        setenv("TMP", tmpdir.c_str(), 1);
        dosio::clear_faults();
    }
    void TearDown() override {
        dosio::clear_faults();
        endsort();
        EXPECT_TRUE(work_files().empty()) << "work file left behind";
        unsetenv("TMP");
    }

    std::vector<std::string> work_files(const std::string &prefix = "") const {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(tmpdir)) {
            std::string n = e.path().filename().string();
            if (e.is_regular_file() && n.rfind(prefix, 0) == 0) names.push_back(n);
        }
        return names;
    }

    // The one work file of a kind, whole.
    std::string work_file(const std::string &prefix) const {
        auto files = work_files(prefix);
        EXPECT_EQ(files.size(), 1u) << prefix;
        return files.empty() ? "" : testing_support::read_file(tmpdir + "/" + files[0]);
    }

    static std::vector<Tag> fetch_all() {
        std::vector<Tag> out;
        for (std::int32_t p; (p = fetch()) >= 0;)
            out.push_back({fetchtag, p});
        return out;
    }

    static void feed(const std::vector<Tag> &tags) {
        for (const auto &t : tags)
            ASSERT_EQ(sort(t.text.c_str(), t.pos), 0) << "tag at " << t.pos;
    }

    // Tags from a small alphabet in both cases, so that case-equal and prefix tags are common.
    static std::vector<Tag> random_tags(std::mt19937 &rng, std::size_t count, int len,
                                        const std::string &alphabet = "abAB _z\x01\x7f\x80\xfe") {
        std::uniform_int_distribution<int> size(0, len), pick(0, int(alphabet.size()) - 1);
        std::vector<Tag> tags;
        for (std::size_t i = 0; i < count; ++i) {
            std::string t(std::size_t(size(rng)), ' ');
            for (auto &c : t)
                c = alphabet[std::size_t(pick(rng))];
            tags.push_back({t, std::int32_t(i * 7)});
        }
        return tags;
    }

    // Feeds `fillers` tags that sort after every tag of the tests ("\xfe..."), numbered from 1000.
    static void fill(std::size_t fillers, int len) {
        std::string last(std::size_t(len), '\xfe');
        for (std::size_t i = 0; i < fillers; ++i)
            ASSERT_EQ(sort(last.c_str(), std::int32_t(1000 + i)), 0);
    }

    // Feeds random tags until the buffer of `bufmax` entries must spill, checking that it does
    // so exactly at the last one: one block of `bufsize` bytes, its entries in tag order, the
    // tail after the last whole entry left at 0xFF.
    void expect_spill_after(int staglen, std::size_t bufmax, std::size_t bufsize) {
        std::mt19937 rng{std::uint32_t(staglen)};
        auto tags = random_tags(rng, bufmax, staglen);
        for (std::size_t i = 0; i + 1 < tags.size(); ++i)
            ASSERT_EQ(sort(tags[i].text.c_str(), tags[i].pos), 0);
        ASSERT_TRUE(work_files().empty()) << "no file before the buffer is full";
        ASSERT_EQ(sort(tags.back().text.c_str(), tags.back().pos), 0);
        std::string block = work_file("SORT");
        ASSERT_EQ(block.size(), bufsize);
        std::size_t tagsize = std::size_t(staglen) + 4;
        EXPECT_EQ(block.substr(bufmax * tagsize), std::string(bufsize - bufmax * tagsize, '\xff'));
        auto at = [&](std::size_t j) {
            return reinterpret_cast<const std::uint8_t *>(block.data()) + j * tagsize;
        };
        for (std::size_t j = 1; j < bufmax; ++j)
            ASSERT_LE(tag_order(at(j - 1), at(j), staglen), 0) << "entry " << j;
    }
};

// Among equal tags the merge takes the highest bucket first; bucket b holds the tags fed from
// b * bufmax on, and random_tags numbers them in steps of 7.
void expect_ties_by_falling_bucket(const std::vector<Tag> &got, int len, std::size_t bufmax) {
    for (std::size_t i = 1; i < got.size(); ++i)
        if (order(got[i - 1].text, got[i].text, len) == 0) {
            ASSERT_GE(std::size_t(got[i - 1].pos) / 7 / bufmax,
                      std::size_t(got[i].pos) / 7 / bufmax)
                << "position " << i;
        }
}

// Each pair goes through a merge twice, a in the first block and b in the second, then the other
// way round. The smaller tag comes first both times; of two equal tags, the one in the second
// block (ties go to the highest bucket).
TEST_F(SortTest, TagOrderDecidesWhichTagComesFirst) {
    struct Case {
        std::string a, b;
        int len, sign;
    } cases[] = {
        {"abc", "ABC", 10, 0},  // case is ignored
        {"abc", "ABD", 10, -1}, // ... but letters still order
        {"_", "Z", 10, 1},      // bytes between Z and a sort after every letter
        {"`", "z", 10, 1},         {"\x80", "~", 10, 1},    // bytes unsigned
        {"A\xff", "A\x80", 10, 1}, {"\x1f", " ", 10, -1},   // below the space sorts before it
        {"AB", "ABC", 10, -1},                              // the tag that ends first sorts first
        {"", "\x01", 10, -1},      {"ABC", "ABCD", 4, -1},  // a full-length tag after its prefix
        {"ABCD", "abcd", 4, 0},    {"\xe4", "\xc4", 10, 1}, // only a to z are folded
    };
    auto first_of = [&](const std::string &in_first, std::int32_t p1, const std::string &in_second,
                        std::int32_t p2, int len) {
        endsort();
        EXPECT_EQ(initsort(std::int16_t(len)), 0);
        std::size_t bufmax = entries_per_block(len);
        EXPECT_EQ(sort(in_first.c_str(), p1), 0);
        fill(bufmax - 1, len);
        EXPECT_EQ(sort(in_second.c_str(), p2), 0);
        fill(bufmax - 1, len);
        EXPECT_EQ(merge(), 0);
        return fetch();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE('"' + c.a + "\" vs \"" + c.b + '"');
        std::int32_t a_leading = first_of(c.a, 1, c.b, 2, c.len);
        std::int32_t b_leading = first_of(c.b, 2, c.a, 1, c.len);
        if (c.sign < 0) {
            EXPECT_EQ(a_leading, 1);
            EXPECT_EQ(b_leading, 1);
        } else if (c.sign > 0) {
            EXPECT_EQ(a_leading, 2);
            EXPECT_EQ(b_leading, 2);
        } else {
            EXPECT_EQ(a_leading, 2) << "tie: the second block first";
            EXPECT_EQ(b_leading, 1) << "tie: the second block first";
        }
    }
}

// The buffer is the largest tried, 51200 bytes, whatever the tag size; it spills as soon as it
// is full.
TEST_F(SortTest, InitsortTakesTagSizesFromOneToEighty) {
    struct Case {
        std::int16_t taglength, result, code;
    } cases[] = {{81, -2, 9}, {0, -2, 9}, {-5, -2, 9}, {1, 0, 0}, {20, 0, 0}, {80, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.taglength);
        endsort();
        sorterror = 0;
        EXPECT_EQ(initsort(c.taglength), c.result);
        if (c.result != 0) {
            EXPECT_EQ(sorterror, c.code);
            EXPECT_EQ(sort("A", 1), -2) << "a refused size starts no run";
            EXPECT_EQ(sorterror, call_refused);
            continue;
        }
        expect_spill_after(c.taglength, entries_per_block(c.taglength), full_buffer);
    }

    // A refused size changes nothing of a run in progress.
    endsort();
    ASSERT_EQ(initsort(20), 0);
    ASSERT_EQ(sort("B", 1), 0);
    EXPECT_EQ(initsort(81), -2);
    ASSERT_EQ(sort("A", 2), 0);
    ASSERT_EQ(merge(), 0);
    EXPECT_EQ(fetch(), 2);
    EXPECT_EQ(fetch(), 1);
    EXPECT_EQ(fetch(), -1);
}

TEST_F(SortTest, InitsortFallsBackToSmallerBuffers) {
    dosio::fail_nth(dosio::op::alloc, 1);
    ASSERT_EQ(initsort(20), 0);
    expect_spill_after(20, 49152 / 24, 49152);

    // Every size refused, down to the last of 12288 bytes: there is no sort space.
    endsort();
    dosio::fail_from(dosio::op::alloc, 1);
    sorterror = 0;
    EXPECT_EQ(initsort(20), -2);
    EXPECT_EQ(sorterror, no_sort_space);
    EXPECT_EQ(sort("A", 1), -2) << "no run";
}

TEST_F(SortTest, EntriesAreLaidOutInTheBlock) {
    ASSERT_EQ(initsort(6), 0);
    ASSERT_EQ(sort("ab", 0x01020304), 0);
    ASSERT_EQ(sort("ABCDEF", 0x7FFFFFFD), 0);
    fill(entries_per_block(6) - 2, 6);
    const std::uint8_t expected[] = {'a',  'b',  0,    0xFF, 0xFF, 0xFF, 4,    3,    2,
                                     1,    'A',  'B',  'C',  'D',  'E',  'F',  0xFD, 0xFF,
                                     0xFF, 0x7F, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE};
    std::string block = work_file("SORT");
    ASSERT_GE(block.size(), sizeof expected);
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected),
                           reinterpret_cast<const std::uint8_t *>(block.data())));
}

// The fetched order must be a stable sort's order up to ties, with every tag and position once.
TEST_F(SortTest, FetchedOrderMatchesStableSortForRandomRuns) {
    struct Case {
        std::int16_t staglen;
        std::size_t count;
    } cases[] = {{20, 0},    {20, 1},    {20, 500},  {20, 2132},    {20, 2133}, {20, 2134},
                 {20, 4266}, {20, 7000}, {1, 10241}, {80, 609 * 3}, {5, 25000}};
    std::mt19937 rng(12345);
    for (const auto &c : cases) {
        SCOPED_TRACE("staglen " + std::to_string(c.staglen) + ", " + std::to_string(c.count) +
                     " tags");
        auto tags = random_tags(rng, c.count, c.staglen);
        ASSERT_EQ(initsort(c.staglen), 0);
        feed(tags);
        ASSERT_EQ(merge(), 0);
        bool spilled = c.count >= entries_per_block(c.staglen);
        EXPECT_TRUE(work_files("SORT").empty()) << "sort work file gone once fetching starts";
        auto merged = work_files("MERGE");
        ASSERT_EQ(merged.size(), spilled ? 1u : 0u);
        if (spilled) {
            EXPECT_EQ(fs::file_size(tmpdir + "/" + merged[0]),
                      c.count * std::size_t(c.staglen + 4));
        }

        auto expected = tags;
        std::stable_sort(expected.begin(), expected.end(), [&](const Tag &a, const Tag &b) {
            return order(a.text, b.text, c.staglen) < 0;
        });
        auto got = fetch_all();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(order(got[i].text, expected[i].text, c.staglen), 0) << "position " << i;
            ASSERT_EQ(got[i].text, tags[std::size_t(got[i].pos / 7)].text)
                << "tag of " << got[i].pos;
        }
        auto key = [](const Tag &t) { return t.pos; };
        std::vector<std::int32_t> a, b;
        std::transform(got.begin(), got.end(), std::back_inserter(a), key);
        std::transform(tags.begin(), tags.end(), std::back_inserter(b), key);
        std::sort(a.begin(), a.end());
        EXPECT_EQ(a, b) << "every position exactly once";
        if (spilled) expect_ties_by_falling_bucket(got, c.staglen, entries_per_block(c.staglen));

        EXPECT_EQ(fetch(), -1);
        EXPECT_EQ(fetch(), -1);
        ASSERT_EQ(initfetch(), 0);
        auto again = fetch_all();
        ASSERT_EQ(again.size(), got.size());
        EXPECT_TRUE(std::equal(again.begin(), again.end(), got.begin(),
                               [](const Tag &x, const Tag &y) { return x.pos == y.pos; }));
        endsort();
        EXPECT_TRUE(work_files().empty());
    }
}

TEST_F(SortTest, FullLengthTagHasNoTerminatorAndSortsAfterItsPrefix) {
    ASSERT_EQ(initsort(5), 0);
    ASSERT_EQ(sort("ABCDE", 1), 0);
    ASSERT_EQ(sort("abcd", 2), 0);
    ASSERT_EQ(sort("ABCDD", 3), 0);
    ASSERT_EQ(merge(), 0);
    EXPECT_EQ(fetch(), 2);
    EXPECT_STREQ(fetchtag, "abcd");
    EXPECT_EQ(fetch(), 3);
    EXPECT_EQ(fetch(), 1);
    EXPECT_STREQ(fetchtag, "ABCDE") << "nothing of the position in fetchtag";
    EXPECT_EQ(fetch(), -1);
}

// Buckets 0 and 3 start with the same tag (in different case); the highest bucket wins the tie.
TEST_F(SortTest, EqualSmallestHeadsGoToTheHighestBucketFirst) {
    ASSERT_EQ(initsort(20), 0);
    std::vector<Tag> tags;
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 2133; ++j) {
            std::string t = "Z" + std::to_string(b * 10000 + j);
            if (j == 100 && (b == 0 || b == 3)) t = b == 0 ? "same" : "SAME";
            tags.push_back({t, b * 10000 + j});
        }
    tags.push_back({"zzz", 99999});
    feed(tags);
    ASSERT_EQ(merge(), 0);
    EXPECT_EQ(fetch(), 30100);
    EXPECT_STREQ(fetchtag, "SAME");
    EXPECT_EQ(fetch(), 100);
    EXPECT_STREQ(fetchtag, "same");
}

TEST_F(SortTest, SortRefusesBadTagsAndEveryCallAfterARefusal) {
    struct Case {
        const char *name;
        std::string tag;
    } cases[] = {{"too long", "ABCDEF"},
                 {"begins with 0xFF", "\xff"
                                      "AB"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(initsort(5), 0);
        ASSERT_EQ(sort("OK", 1), 0);
        EXPECT_EQ(sort(c.tag.c_str(), 2), -2);
        EXPECT_EQ(sorterror, 10);
        EXPECT_EQ(sort("FINE", 3), -2) << "no tag after a refusal";
        endsort();
    }
    EXPECT_EQ(sort("NORUN", 1), -2) << "no run";
    EXPECT_EQ(sorterror, 10);
}

TEST_F(SortTest, EndsortIsSafeAtAnyTime) {
    endsort();
    endsort();
    EXPECT_EQ(fetch(), -1);

    ASSERT_EQ(initsort(20), 0);
    std::mt19937 rng(3);
    feed(random_tags(rng, 5000, 20));
    ASSERT_FALSE(work_files("SORT").empty());
    endsort();
    EXPECT_TRUE(work_files().empty()) << "during intake";

    ASSERT_EQ(initsort(20), 0);
    feed(random_tags(rng, 5000, 20));
    ASSERT_EQ(merge(), 0);
    ASSERT_GE(fetch(), 0);
    endsort();
    EXPECT_TRUE(work_files().empty()) << "while fetching";
    EXPECT_EQ(fetch(), -1) << "nothing of an ended run is fetched";
}

TEST_F(SortTest, InitsortAgainRemovesFilesOfAnUnendedRun) {
    ASSERT_EQ(initsort(20), 0);
    std::mt19937 rng(5);
    feed(random_tags(rng, 3000, 20));
    ASSERT_EQ(merge(), 0);
    ASSERT_FALSE(work_files("MERGE").empty());
    ASSERT_EQ(initsort(20), 0);
    EXPECT_TRUE(work_files().empty());
    ASSERT_EQ(sort("ONE", 1), 0);
    ASSERT_EQ(merge(), 0);
    EXPECT_EQ(fetch(), 1);
    EXPECT_EQ(fetch(), -1);
}

// Blocks whose slots and one output entry just fit: too many for the ordered heads, so the
// merge scans them all, and the order must be the same. One block more cannot be merged.
TEST_F(SortTest, MergeHandlesAsManyBlocksAsTheBufferHoldsAndRefusesMore) {
    std::mt19937 rng(99);
    ASSERT_EQ(initsort(80), 0);
    auto tags = random_tags(rng, 594u * 609u, 12);
    feed(tags);
    ASSERT_EQ(merge(), 0);
    auto got = fetch_all();
    ASSERT_EQ(got.size(), tags.size());
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_LE(order(got[i - 1].text, got[i].text, 80), 0) << "position " << i;
    expect_ties_by_falling_bucket(got, 80, 609);
    endsort();

    ASSERT_EQ(initsort(80), 0);
    feed(random_tags(rng, 594u * 609u + 1, 1));
    EXPECT_EQ(merge(), -2);
    EXPECT_EQ(sorterror, 5);
}

enum class Step { intake, merge, initfetch, fetch };

struct FaultCase {
    const char *name;
    std::size_t tags;
    Step step; // the fault is armed just before this step, which must fail
    std::function<void()> arm;
    int code;
};

class SortFaultTest : public SortTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SortFaultTest, FailingStepReturnsItsCode) {
    const FaultCase &c = GetParam();
    std::mt19937 rng(1);
    auto tags = random_tags(rng, c.tags, 20);
    ASSERT_EQ(initsort(20), 0);
    if (c.step == Step::intake) {
        c.arm();
        std::size_t failed_at = tags.size();
        for (std::size_t i = 0; i < tags.size() && failed_at == tags.size(); ++i)
            if (sort(tags[i].text.c_str(), tags[i].pos) != 0) failed_at = i;
        EXPECT_EQ(failed_at, entries_per_block(20) - 1) << "the spill of the full buffer fails";
        EXPECT_EQ(sorterror, c.code);
        dosio::clear_faults();
        EXPECT_EQ(sort("LATER", 1), -2) << "no tag after a failed spill";
        return;
    }
    feed(tags);
    if (c.step == Step::merge) {
        c.arm();
        EXPECT_EQ(merge(), -2);
        EXPECT_EQ(sorterror, c.code);
        return;
    }
    ASSERT_EQ(merge(), 0);
    c.arm();
    if (c.step == Step::initfetch) {
        EXPECT_EQ(initfetch(), -2);
    } else {
        for (std::size_t i = 0; i + 1 < entries_per_block(20); ++i)
            ASSERT_GE(fetch(), 0);
        EXPECT_EQ(fetch(), -2) << "the load after the first bufmax entries fails";
    }
    EXPECT_EQ(sorterror, c.code);
}

using dosio::op;

void long_tmp() {
    std::string dir = std::string(getenv("TMP")) + "/" + std::string(80, 'd');
    fs::create_directory(dir);
    setenv("TMP", dir.c_str(), 1);
}

// A merge work file that lost entries must not end the fetch early as if the run were over.
void truncate_merge_file() {
    std::vector<fs::path> merged;
    for (const auto &e : fs::directory_iterator(getenv("TMP")))
        if (e.path().filename().string().rfind("MERGE", 0) == 0) merged.push_back(e.path());
    ASSERT_EQ(merged.size(), 1u);
    fs::resize_file(merged[0], 2135 * 24);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SortFaultTest,
    ::testing::Values(
        FaultCase{"SortFileNotCreated", 2133, Step::intake, [] { dosio::fail_nth(op::create, 1); },
                  2},
        FaultCase{"SortFileNameTooLong", 2133, Step::intake, long_tmp, 2},
        FaultCase{"SpillWriteFails", 2133, Step::intake, [] { dosio::fail_nth(op::write, 1); }, 3},
        FaultCase{"SpillWriteShort", 2133, Step::intake, [] { dosio::short_write_nth(1); }, 3},
        FaultCase{"SpillSeekFails", 2133, Step::intake, [] { dosio::fail_nth(op::seek, 1); }, 3},
        FaultCase{"LastBlockWriteFails", 2140, Step::merge, [] { dosio::fail_nth(op::write, 1); },
                  3},
        FaultCase{"MergeFileNotCreated", 2140, Step::merge, [] { dosio::fail_nth(op::create, 1); },
                  4},
        FaultCase{"MergeFileNameTooLong", 2140, Step::merge, long_tmp, 4},
        FaultCase{"BucketReadFails", 2140, Step::merge, [] { dosio::fail_nth(op::read, 1); }, 6},
        FaultCase{"BucketSeekFails", 2140, Step::merge, [] { dosio::fail_nth(op::seek, 2); }, 6},
        FaultCase{"MergeOutputWriteFails", 2140, Step::merge, [] { dosio::fail_nth(op::write, 2); },
                  7},
        FaultCase{"MergeOutputWriteShort", 4266, Step::merge, [] { dosio::short_write_nth(1); }, 7},
        FaultCase{"MergeFileNotRewound", 2140, Step::initfetch,
                  [] { dosio::fail_nth(op::seek, 1); }, 9},
        FaultCase{"FirstLoadFails", 2140, Step::initfetch, [] { dosio::fail_nth(op::read, 1); }, 8},
        FaultCase{"NextLoadFails", 2140, Step::fetch, [] { dosio::fail_nth(op::read, 1); }, 8},
        FaultCase{"MergeFileTruncated", 2140, Step::fetch, truncate_merge_file, 8}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// A plain reference run: every block (bufmax entries) sorted by a textbook heapsort that swaps
// an entry down level by level, the blocks merged by a scan over all heads that gives a tie to
// the highest bucket (a scan over all heads gives the same). The work files must hold exactly its
// bytes and the fetch its order.
struct ReferenceRun {
    int staglen;
    std::vector<std::string> blocks; // sorted entries of each block, back to back
    std::vector<std::string> merged; // entries in fetch order

    int cmp(const std::string &a, const std::string &b) const {
        return tag_order(reinterpret_cast<const std::uint8_t *>(a.data()),
                         reinterpret_cast<const std::uint8_t *>(b.data()), staglen);
    }

    void heapsort(std::vector<std::string> &v) const {
        auto sift = [&](std::size_t root, std::size_t count) {
            for (std::size_t child; (child = 2 * root + 1) < count; root = child) {
                if (child + 1 < count && cmp(v[child], v[child + 1]) < 0) ++child;
                if (cmp(v[root], v[child]) >= 0) return;
                std::swap(v[root], v[child]);
            }
        };
        if (v.size() < 2) return;
        for (std::size_t i = v.size() / 2; i-- > 0;)
            sift(i, v.size());
        for (std::size_t end = v.size() - 1; end > 0; --end) {
            std::swap(v[0], v[end]);
            sift(0, end);
        }
    }

    ReferenceRun(const std::vector<Tag> &tags, int len, std::size_t bufmax) : staglen(len) {
        std::vector<std::vector<std::string>> runs;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            if (i % bufmax == 0) runs.emplace_back();
            std::string e(std::size_t(len) + 4, '\xff');
            std::memcpy(e.data(), tags[i].text.data(), tags[i].text.size());
            if (tags[i].text.size() < std::size_t(len)) e[tags[i].text.size()] = 0;
            for (int k = 0; k < 4; ++k)
                e[std::size_t(len + k)] = char(std::uint32_t(tags[i].pos) >> (8 * k));
            runs.back().push_back(e);
        }
        for (auto &r : runs) {
            heapsort(r);
            std::string block;
            for (const auto &e : r)
                block += e;
            blocks.push_back(block);
        }
        if (runs.size() == 1 && tags.size() < bufmax) {
            merged = runs[0];
            return;
        }
        std::vector<std::size_t> next(runs.size(), 0);
        auto later = [&](std::size_t x, std::size_t y) {
            int c = cmp(runs[x][next[x]], runs[y][next[y]]);
            return c > 0 || (c == 0 && x < y);
        };
        std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heads(later);
        for (std::size_t b = 0; b < runs.size(); ++b)
            if (!runs[b].empty()) heads.push(b);
        while (!heads.empty()) {
            std::size_t b = heads.top();
            heads.pop();
            merged.push_back(runs[b][next[b]++]);
            if (next[b] < runs[b].size()) heads.push(b);
        }
    }
};

// Block counts from one to two hundred, so that the buckets read windows from whole blocks down
// to a few entries or just the head; short tags and a smaller buffer too.
TEST_F(SortTest, WorkFilesAndFetchedOrderMatchAReferenceRun) {
    struct Case {
        std::int16_t staglen;
        std::size_t blocks, extra; // tags: blocks * bufmax + extra
        bool smaller_buffer;       // the first allocation refused: 49152 bytes
        bool edge_bytes;           // tags of the bytes around a to z, with and without bit 7
    } cases[] = {
        {20, 0, 700, false, false},  {20, 1, 0, false, false},   {20, 1, 1, false, false},
        {20, 7, 1000, false, false}, {20, 20, 0, false, false},  {3, 9, 4000, false, false},
        {8, 12, 17, false, false},   {80, 100, 3, false, false}, {80, 150, 1, false, false},
        {80, 200, 9, false, false},  {20, 25, 13, true, false},  {12, 20, 1, true, false},
        {20, 6, 100, false, true},   {9, 6, 1, false, true},     {3, 2, 50, false, true}};
    const std::string edges = "\x01 @AZ[`az{\x7f\x80\xc1\xda\xe0\xe1\xfa\xfb\xfe";
    std::mt19937 rng(777);
    for (const auto &c : cases) {
        SCOPED_TRACE("staglen " + std::to_string(c.staglen) + ", " + std::to_string(c.blocks) +
                     " blocks + " + std::to_string(c.extra));
        endsort();
        if (c.smaller_buffer) dosio::fail_nth(op::alloc, 1);
        ASSERT_EQ(initsort(c.staglen), 0);
        dosio::clear_faults();
        std::size_t sbsize = c.smaller_buffer ? 49152 : full_buffer;
        std::size_t bufmax = entries_per_block(c.staglen, sbsize);
        auto tags = c.edge_bytes ? random_tags(rng, c.blocks * bufmax + c.extra, c.staglen, edges)
                                 : random_tags(rng, c.blocks * bufmax + c.extra, c.staglen);
        ReferenceRun ref(tags, c.staglen, bufmax);
        feed(tags);

        if (c.blocks) {
            auto files = work_files("SORT");
            ASSERT_EQ(files.size(), 1u);
            std::string sorted = testing_support::read_file(tmpdir + "/" + files[0]);
            ASSERT_EQ(sorted.size(), c.blocks * sbsize);
            std::string tail(sbsize - bufmax * std::size_t(c.staglen + 4), '\xff');
            for (std::size_t b = 0; b < c.blocks; ++b)
                ASSERT_TRUE(sorted.compare(b * sbsize, sbsize, ref.blocks[b] + tail) == 0)
                    << "block " << b;
        }
        ASSERT_EQ(merge(), 0);
        std::string expected;
        for (const auto &e : ref.merged)
            expected += e;
        if (c.blocks) {
            auto files = work_files("MERGE");
            ASSERT_EQ(files.size(), 1u);
            ASSERT_TRUE(testing_support::read_file(tmpdir + "/" + files[0]) == expected);
        }
        auto got = fetch_all();
        ASSERT_EQ(got.size(), ref.merged.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::string &e = ref.merged[i];
            std::int32_t pos = 0;
            for (int k = 3; k >= 0; --k)
                pos = pos * 256 + std::uint8_t(e[std::size_t(c.staglen + k)]);
            ASSERT_EQ(got[i].pos, pos) << "position " << i;
        }
    }
}

} // namespace
