// Many short random key sessions for each program. Keys are drawn from what the program's
// screens take; each session must end, leave every keyed file sound and no sort work file.
#include "robust_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::write_file;

using namespace std::literals;

// Token texts are sv literals, so their length counts a 00h byte: "\0S" adds two keys, where a
// plain C string would end at once. The weight is a share of the sum over its list, not a
// percentage.
struct Token {
    std::string_view keys;
    int weight;
};

// Makes the key string fit for a failure message. A backslash is escaped like the control bytes,
// so an escape can't be mistaken for typed keys: Enter shows as \x0d, a backslash as \x5c.
std::string printable(const std::string &keys) {
    std::string out;
    for (unsigned char c : keys) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// Returns an index with a chance of its weight over the sum: in tagdemo_openings, weights 4 and 1
// give index 0 four times in five. The list must not be empty, because the distribution would
// still answer 0 and the caller would index past the end.
std::size_t pick(std::mt19937 &rng, const std::vector<Token> &tokens) {
    std::vector<int> weights;
    for (const auto &t : tokens)
        weights.push_back(t.weight);
    return std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng);
}

// One to three episodes, each an opening that leads into one screen of the program followed by
// random keys, so that deep screens are reached often and not only by luck.
std::string random_keys(std::mt19937 &rng, const std::vector<Token> &openings,
                        const std::vector<Token> &tokens, int min_tokens, int max_tokens) {
    // Both bounds are inclusive. The number and order of the draws are part of what a seed means:
    // one more draw here, or a token added to a list, gives other keys for the same seed.
    std::uniform_int_distribution<int> episodes(1, 3), length(min_tokens, max_tokens);
    std::string keys;
    for (int e = episodes(rng); e > 0; --e) {
        // An empty opening is allowed; the episode then goes on from whatever screen the keys
        // before it reached.
        keys += openings[pick(rng, openings)].keys;
        for (int n = length(rng); n > 0; --n)
            keys += tokens[pick(rng, tokens)].keys;
    }
    return keys;
}

// Openings: the menu key and the first entries of each function.
const std::vector<Token> adm_openings = {{"1NEW\rTest data\r"sv, 5},
                                         {"1NEW\rData\r9\r118\r"sv, 5},
                                         {"1NEW\rD\r4\r20\r300\ry"sv, 5},
                                         {"2F\r"sv, 2},
                                         {"3F\r"sv, 4},
                                         {"3G\r"sv, 3},
                                         {"3F\r\r60\r400\ry"sv, 4},
                                         {"3G\r3\r\r\ry"sv, 2},
                                         {"4COURSE\r"sv, 1},
                                         {"5F\r"sv, 2},
                                         {"6F\r"sv, 2},
                                         {"7F\r"sv, 4},
                                         {"7G\r12\rd"sv, 4},
                                         {"7F\r\rK0003\r"sv, 3},
                                         {"8"sv, 1},
                                         {""sv, 2}};
const std::vector<Token> demo_openings = {
    {"1"sv, 3}, {"1C0003\r"sv, 4}, {"1X9\ry"sv, 4}, {"1C0005\rdelete\r"sv, 2},
    {"2"sv, 2}, {"2n"sv, 2},       {"2y"sv, 1},     {""sv, 2}};
const std::vector<Token> tagdemo_openings = {{"x"sv, 4}, {""sv, 1}};

// "\0S" is Del (00h 53h), "\0H" the up arrow, "\0;" F1.
const std::vector<Token> adm_tokens = {
    {"1"sv, 6},    {"2"sv, 5},     {"3"sv, 6},    {"4"sv, 4},        {"5"sv, 4},     {"6"sv, 4},
    {"7"sv, 8},    {"8"sv, 3},     {"F\r"sv, 8},  {"COURSE\r"sv, 4}, {"NEW\r"sv, 4}, {"G\r"sv, 3},
    {"\r"sv, 18},  {"\x1b"sv, 4},  {"y"sv, 6},    {"n"sv, 4},        {"Y"sv, 2},     {"d"sv, 5},
    {"k"sv, 3},    {"x"sv, 2},     {"0"sv, 4},    {"3"sv, 3},        {"9"sv, 2},     {"12\r"sv, 4},
    {"40\r"sv, 3}, {"300\r"sv, 3}, {"-5\r"sv, 1}, {"K0007\r"sv, 3},  {"\0S"sv, 3},   {"\x08"sv, 3},
    {"\0H"sv, 1},  {"\0;"sv, 1},   {"\t"sv, 1}};

// Course keys follow the "C%04d" form of make_course_file, and both sample files hold C0003 and
// C0017, while X9 is in neither. One token is the password that the test passes in
// VORNDEMO_PASSWORD, so the two must change together.
const std::vector<Token> demo_tokens = {
    {"1"sv, 8},        {"2"sv, 5},       {"c"sv, 2},       {"l"sv, 2},    {"3"sv, 1},
    {"q"sv, 1},        {"\x1b"sv, 6},    {"\r"sv, 22},     {"y"sv, 6},    {"n"sv, 5},
    {"Y"sv, 2},        {"C0003\r"sv, 5}, {"C0017\r"sv, 3}, {"X9\r"sv, 4}, {"delete\r"sv, 3},
    {"SECRET\r"sv, 2}, {"wrong\r"sv, 1}, {"5"sv, 4},       {"12.5"sv, 2}, {"70000"sv, 1},
    {"a"sv, 3},        {"\0S"sv, 3},     {"\x08"sv, 4},    {"\0H"sv, 1},  {"\x7f"sv, 1},
    {"\x01"sv, 1}};

// Enter has 30 of the 40 parts, so most sessions answer several prompts in a row with nothing
// typed.
const std::vector<Token> tagdemo_tokens = {{"\r"sv, 30}, {"\x1b"sv, 2}, {"x"sv, 3}, {" "sv, 2},
                                           {"\0S"sv, 1}, {"\x08"sv, 1}, {"q"sv, 1}};

// One program with its key lists and session count. The list pointers refer to the constants above
// and own nothing.
struct SessionKind {
    const char *name;
    const char *exe;
    const std::vector<Token> *openings, *tokens;
    int sessions, min_tokens, max_tokens;
    // Fills a fresh workspace; `variant` picks among a few starting states.
    std::function<void(const robust::Workspace &, int variant)> setup;
};

// Keyed files built once and copied into each workspace.
struct Samples {
    // These hold the bytes of the files, not their paths, since the workspace they are built in is
    // local to the constructor.
    std::string course_small, course_large, f, g, tag_small, tag_large;
    Samples() {
        robust::Workspace w;
        course_small = robust::make_course_file(w.path(), 60, 2);
        course_large = robust::make_course_file(w.path(), 4000, 40);
        f = robust::make_keyed_file(w.path(), "F", 10, 40, 3, 150);
        g = robust::make_keyed_file(w.path(), "G", 6, 20, 1, 160);
        tag_small = robust::tagdemo_source(40);
        tag_large = robust::tagdemo_source(2500);
    }
};

// Built on the first call and only read afterwards, so the slow 4000-course file is stored once
// and each session gets a fresh copy.
const Samples &samples() {
    static const Samples s;
    return s;
}

// The position in this list is the test parameter. It goes into the seed and picks the test's
// name, so moving an entry changes the keys its sessions get.
const std::vector<SessionKind> &kinds() {
    static const std::vector<SessionKind> k = {
        {"vornadm", VORNADM_EXE, &adm_openings, &adm_tokens, 450, 3, 25,
         [](const robust::Workspace &w, int) {
             // The extensions differ in case on purpose of coverage: sessions open names typed
             // without one and meet both spellings.
             write_file(w.file("F.vrn"), samples().f);
             write_file(w.file("G.VRN"), samples().g);
             write_file(w.file("COURSE.VRN"), samples().course_small);
         }},
        {"vorndemo", VORNDEMO_EXE, &demo_openings, &demo_tokens, 400, 3, 30,
         [](const robust::Workspace &w, int variant) {
             // Sessions 0, 4, 8 and so on get the large file. Faults go to sessions 3, 7, 11, so a
             // fault meets the small file only.
             write_file(w.file("COURSE.VRN"),
                        variant % 4 == 0 ? samples().course_large : samples().course_small);
         }},
        {"tagdemo", TAGDEMO_EXE, &tagdemo_openings, &tagdemo_tokens, 120, 1, 6,
         [](const robust::Workspace &w, int variant) {
             write_file(w.file("TAGDEMO.CPP"),
                        variant % 2 == 0 ? samples().tag_large : samples().tag_small);
             // Sessions 3, 8, 13 and so on start with a TDATA.DAT already in place. Session 3 also
             // has a fault, session 8 has none.
             if (variant % 5 == 3) write_file(w.file("TDATA.DAT"), std::string(47, 'z'));
         }},
    };
    return k;
}

// The parameter is an index into kinds(); one test runs all the sessions of one program and stops
// at the first that fails.
class RandomSessions : public testing::TestWithParam<std::size_t> {};

// Every fourth session also has one failing call somewhere in it.
std::string random_fault(std::mt19937 &rng) {
    // The result is the text for DOSIO_FAULTS, an operation and a number from 1 to 40, such as
    // "seek:12" or "write:7:short".
    static const char *const ops[] = {"read",  "write",  "seek",   "open",   "create",
                                      "close", "commit", "remove", "rename", "alloc"};
    // The upper bound is inclusive, so with ten names the draw runs from 0 to 10 and the value 10
    // is not an index into ops.
    std::uniform_int_distribution<std::size_t> op(0, std::size(ops));
    std::uniform_int_distribution<int> n(1, 40);
    const std::size_t o = op(rng);
    // One past the names is a short write.
    return o == std::size(ops) ? "write:" + std::to_string(n(rng)) + ":short"
                               : std::string(ops[o]) + ":" + std::to_string(n(rng));
}

TEST_P(RandomSessions, EndCleanlyAndLeaveSoundFiles) {
    const SessionKind &kind = kinds()[GetParam()];
    for (int i = 0; i < kind.sessions; ++i) {
        // Seeds stay distinct between programs as long as each has at most 1000 sessions: session
        // 3 of the second program has seed 1003.
        const unsigned seed = 1000u * static_cast<unsigned>(GetParam()) + static_cast<unsigned>(i);
        std::mt19937 rng(seed);
        const std::string keys =
            random_keys(rng, *kind.openings, *kind.tokens, kind.min_tokens, kind.max_tokens);
        // Drawn after the keys, so the keys of a seed are the same with or without a fault.
        const std::string faults = i % 4 == 3 ? random_fault(rng) : "";
        robust::Workspace w;
        kind.setup(w, i);
        // Taken after the setup and before the run, so it names just the files the program was
        // given. The colon matches the "name: problem" form of keyed_file_problems and keeps one
        // name from matching a longer one that begins with it.
        std::vector<std::string> at_start;
        for (const auto &e : std::filesystem::directory_iterator(w.path()))
            at_start.push_back(e.path().filename().string() + ":");
        testing_support::ProgramOptions opts;
        opts.dir = w.path();
        opts.env = w.env({"VORNDEMO_PASSWORD=SECRET"});
        // The variable is passed only to the child program, so the engine calls that build the
        // samples in this process don't see it.
        if (!faults.empty()) opts.env.push_back("DOSIO_FAULTS=" + faults);
        opts.timeout_seconds = 30;
        const auto run = testing_support::run_program(kind.exe, keys, opts);

        // Everything needed to repeat a failed session by hand: the program, the seed, the keys
        // and the fault.
        const std::string where = std::string(kind.name) + " seed " + std::to_string(seed) +
                                  " keys \"" + printable(keys) + "\" DOSIO_FAULTS=" + faults;
        EXPECT_FALSE(run.timed_out) << where;
        // A failure may end a program early with a status of its own, never by a signal.
        EXPECT_TRUE(run.status == 3 || run.status == 0 || (!faults.empty() && run.status < 128))
            << where << " status " << run.status;
        EXPECT_FALSE(robust::sanitizer_report(run.errors)) << where << "\n" << run.errors;
        EXPECT_EQ(w.work_files(), std::vector<std::string>{}) << where;
        for (const auto &problem : w.keyed_file_problems()) {
            // A create or resize that failed may leave its partial new file; the files that
            // were there before must stay sound.
            const bool old_file = std::any_of(at_start.begin(), at_start.end(), [&](const auto &n) {
                return problem.rfind(n, 0) == 0;
            });
            // Without a fault any problem fails the test. With one, a problem in a new NEW.vrn is
            // let through, but one in F.vrn, which was there at the start, is not.
            EXPECT_TRUE(!faults.empty() && !old_file) << where << "\n" << problem;
        }
        // The checks above are not fatal, so a failed session reports all its findings before the
        // remaining sessions are skipped.
        if (HasFailure()) return;
    }
}

// The values must be valid positions in kinds(); a program added there runs only when its index is
// added here.
INSTANTIATE_TEST_SUITE_P(Programs, RandomSessions, testing::Values(0u, 1u, 2u),
                         [](const auto &info) { return std::string(kinds()[info.param].name); });

} // namespace
