// Each whole operation of the programs run again and again with its n-th read, write, seek,
// open, create, close, commit, remove, rename, lock or allocation failing (n = 1, 2, ... until
// the fault falls after the operation), and with its n-th write stored short as on a full disk.
// Every run must show a message for what failed, report no success that did not happen and
// leave the files in their state before or after the operation.
#include "robust_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::write_file;

enum class Outcome {
    creates,  // the target is new: on failure it may stay partial, but then unsound
    replaces, // the target is rebuilt: on failure the old bytes stay
    changes,  // records of the target change: on failure its live records are as before or after
    reads,    // nothing may change
};

struct Operation {
    const char *name;
    const char *exe;
    const char *keys;
    const char *target;  // the file the operation works on, "" for none
    const char *success; // text shown only on success, "" when success shows nothing
    std::vector<std::string> error_tags; // each failure message contains one of them
    Outcome outcome;
    std::function<void(const robust::Workspace &)> setup;
    // Kinds of fault the program passes over in silence as it is meant to (see
    // SpecifiedSilences): for them no message is asked for.
    std::vector<std::string> silent_kinds = {};
};

struct Samples {
    std::string f, course, course_large, source;
    Samples() {
        robust::Workspace w;
        f = robust::make_keyed_file(w.path(), "F", 10, 40, 3, 150);
        course = robust::make_course_file(w.path(), 20, 2);
        course_large = robust::make_course_file(w.path(), 4000, 40);
        source = robust::tagdemo_source(2500);
    }
};

const Samples &samples() {
    static const Samples s;
    return s;
}

void with_f(const robust::Workspace &w) {
    write_file(w.file("F.vrn"), samples().f);
}

// A course entered from its number to the last amount; Enter keeps each offered value.
const char *const new_course = "1X9\ryNEW COURSE\rSMITH\r3\r12.5\rA NOTE\r\r\r\r\r";
const char *const changed_course = "1C0003\rRENAMED\r\r\r\r\r\r\r\r\r";

const std::vector<std::string> demo_errors = {"ERROR", "CANNOT OPEN", "NO SORT SPACE",
                                              "NO RECORDS"};

const std::vector<Operation> &operations() {
    static const std::vector<Operation> ops = {
        {"AdmCreate",
         VORNADM_EXE,
         "1NEW\rTest data\r40\r512\r5\ry",
         "NEW.vrn",
         "## Create & Initialize Complete ##",
         {"$$"},
         Outcome::creates,
         with_f,
         {"alloc"}},
        {"AdmResize",
         VORNADM_EXE,
         "3F\r\r\r400\ry",
         "F.vrn",
         "##### FILE RE-SIZE SUCCESSFULLY COMPLETED #####",
         {"$$"},
         Outcome::replaces,
         with_f,
         {"alloc"}},
        {"AdmStatus",
         VORNADM_EXE,
         "2F\r",
         "F.vrn",
         "",
         {"$$"},
         Outcome::reads,
         with_f,
         {"read", "seek", "alloc"}},
        {"AdmRecordDelete",
         VORNADM_EXE,
         "7F\r5\rdy",
         "F.vrn",
         "$$$ RECORD DELETED $$$",
         {"RECORD READ ERROR", "$$"},
         Outcome::changes,
         with_f},
        {"DemoStoreNew", VORNDEMO_EXE, new_course, "COURSE.VRN", "", demo_errors, Outcome::changes,
         [](const robust::Workspace &w) { write_file(w.file("COURSE.VRN"), samples().course); }},
        {"DemoUpdate", VORNDEMO_EXE, changed_course, "COURSE.VRN", "", demo_errors,
         Outcome::changes,
         [](const robust::Workspace &w) { write_file(w.file("COURSE.VRN"), samples().course); }},
        {"DemoDelete", VORNDEMO_EXE, "1C0003\rdelete\rSECRET\r", "COURSE.VRN", "RECORD DELETED",
         demo_errors, Outcome::changes,
         [](const robust::Workspace &w) { write_file(w.file("COURSE.VRN"), samples().course); }},
        {"DemoList", VORNDEMO_EXE, "2nn", "COURSE.VRN", "************* REPORT END", demo_errors,
         Outcome::reads,
         [](const robust::Workspace &w) {
             write_file(w.file("COURSE.VRN"), samples().course_large);
         }},
        {"TagdemoRun",
         TAGDEMO_EXE,
         "x\r\r\r",
         "",
         "***** SORT TEST CONCLUDED *****",
         {"$$"},
         Outcome::reads,
         [](const robust::Workspace &w) { write_file(w.file("TAGDEMO.CPP"), samples().source); }},
    };
    return ops;
}

bool exists(const std::string &path) {
    return std::filesystem::exists(path);
}

// What the operation's target holds, in the terms its outcome is judged by.
std::string state_of(const Operation &op, const robust::Workspace &w) {
    if (!*op.target || !exists(w.file(op.target))) return "(absent)";
    if (op.outcome != Outcome::changes) return read_file(w.file(op.target));
    std::string s;
    for (const auto &[k, d] : robust::live_records(w.file(op.target)))
        s += k + '\n' + d + '\n';
    return s;
}

struct RunResult {
    testing_support::ProgramRun run;
    std::string state;
    bool target_sound = true;
    std::vector<std::string> problems, work_files;

    bool shows(const std::string &text) const {
        return !text.empty() && run.screen.find(text) != std::string::npos;
    }
    bool shows_any(const std::vector<std::string> &texts) const {
        for (const auto &t : texts)
            if (shows(t)) return true;
        return false;
    }
};

RunResult run_operation(const Operation &op, const std::string &faults, const std::string &keys) {
    robust::Workspace w;
    op.setup(w);
    testing_support::ProgramOptions opts;
    opts.dir = w.path();
    opts.env = w.env({"VORNDEMO_PASSWORD=SECRET"});
    if (!faults.empty()) opts.env.push_back("DOSIO_FAULTS=" + faults);
    opts.timeout_seconds = 30;
    RunResult r{testing_support::run_program(op.exe, keys, opts), state_of(op, w), true, {}, {}};
    for (const auto &p : w.keyed_file_problems()) {
        // A failed create may leave its partial file, a failed resize its partial work file;
        // whether they may is judged below.
        if (p.rfind(std::string(op.target) + ":", 0) == 0 && op.outcome == Outcome::creates)
            r.target_sound = false;
        else if (p.rfind("_rehash_.vrn:", 0) != 0)
            r.problems.push_back(p);
    }
    r.work_files = w.work_files();
    return r;
}

RunResult run_operation(const Operation &op, const std::string &faults) {
    return run_operation(op, faults, op.keys);
}

// A message waits for a key, so when the keys after it were taken by later prompts, a shorter
// script that ends right there shows it.
bool message_shown_on_the_way(const Operation &op, const std::string &faults) {
    const std::string keys = op.keys;
    for (std::size_t n = keys.size(); n-- > 0;)
        if (run_operation(op, faults, keys.substr(0, n)).shows_any(op.error_tags)) return true;
    return false;
}

struct FaultKind {
    const char *op;
    bool short_write;
};

const FaultKind fault_kinds[] = {{"open", false},   {"create", false}, {"read", false},
                                 {"write", false},  {"seek", false},   {"close", false},
                                 {"commit", false}, {"remove", false}, {"rename", false},
                                 {"alloc", false},  {"lock", false},   {"write", true}};

// Every call while there are few, then a widening spread over long runs of writes.
int next_point(int n) {
    return n < 16 ? n + 1 : n + n / 8;
}

// The state before and the run without faults, against which the faulted runs are judged.
struct Baseline {
    std::string before;
    RunResult good;
};

Baseline baseline(const Operation &op) {
    robust::Workspace w;
    op.setup(w);
    return {state_of(op, w), run_operation(op, "")};
}

void check_baseline(const Operation &op, const Baseline &b) {
    const RunResult &good = b.good;
    ASSERT_FALSE(good.run.timed_out);
    ASSERT_TRUE(good.run.status == 3 || good.run.status == 0) << good.run.screen;
    ASSERT_TRUE(!*op.success || good.shows(op.success)) << good.run.screen;
    ASSERT_FALSE(good.shows_any(op.error_tags) && op.outcome != Outcome::changes)
        << good.run.screen;
    ASSERT_TRUE(good.target_sound);
    ASSERT_EQ(good.problems, std::vector<std::string>{});
    ASSERT_EQ(good.state == b.before, op.outcome == Outcome::reads);
}

// Runs the operation with `faults`; false when the fault fell after it (the run is the same as
// without faults).
// With `judge_messages` false (a kind of fault the program is known to pass over in silence),
// no message is asked for and the files may also be as after the operation.
bool check_fault_point(const Operation &op, const Baseline &b, const std::string &faults,
                       bool judge_messages = true) {
    const RunResult &good = b.good;
    const RunResult r = run_operation(op, faults);
    if (r.run.screen == good.run.screen && r.state == good.state) return false;
    const std::string where =
        std::string(op.name) + " DOSIO_FAULTS=" + faults + "\n" + r.run.screen;
    EXPECT_FALSE(r.run.timed_out) << where;
    EXPECT_TRUE(r.run.status >= 0 && r.run.status < 128) << where << r.run.status;
    EXPECT_FALSE(robust::sanitizer_report(r.run.errors)) << where << r.run.errors;
    EXPECT_EQ(r.work_files, std::vector<std::string>{}) << where;
    EXPECT_EQ(r.problems, std::vector<std::string>{}) << where;

    bool succeeded = *op.success ? r.shows(op.success) : !r.shows_any(op.error_tags);
    // Without a text of its own, success is the absence of any message, also of one that the
    // next key wiped.
    bool shown_on_the_way = false;
    if (judge_messages && succeeded && !*op.success) {
        shown_on_the_way = message_shown_on_the_way(op, faults);
        succeeded = !shown_on_the_way;
    }
    if (judge_messages && succeeded) {
        // Whatever reports success must have done all of it.
        EXPECT_TRUE(r.state == good.state) << where << "(the file is not as after the operation)";
        if (op.outcome == Outcome::reads || !*op.success) {
            EXPECT_EQ(r.run.screen, good.run.screen) << where;
        }
        return true;
    }
    if (judge_messages) {
        EXPECT_TRUE(shown_on_the_way || r.shows_any(op.error_tags) ||
                    message_shown_on_the_way(op, faults))
            << where;
    }
    const bool as_before = r.state == b.before, as_after = r.state == good.state;
    switch (op.outcome) {
    case Outcome::creates:
        EXPECT_TRUE(r.state == "(absent)" || !r.target_sound || as_after)
            << where << "(a partial file passes the checker)";
        break;
    case Outcome::changes:
        EXPECT_TRUE(as_before || as_after)
            << where << "(the file is neither as before nor as after)";
        break;
    case Outcome::replaces:
        EXPECT_TRUE(as_before || (!judge_messages && as_after))
            << where << "(the file is not as before)";
        break;
    case Outcome::reads:
        EXPECT_TRUE(as_before) << where << "(the file changed)";
        break;
    }
    return true;
}

std::string fault_setting(const FaultKind &kind, int n) {
    return std::string(kind.op) + ":" + std::to_string(n) + (kind.short_write ? ":short" : "");
}

std::string kind_label(const FaultKind &kind) {
    return std::string(kind.op) + (kind.short_write ? ":short" : "");
}

int test_reports() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

class Faults : public testing::TestWithParam<std::size_t> {};

TEST_P(Faults, EveryFailurePointShowsItsMessageAndKeepsTheFiles) {
    const Operation &op = operations()[GetParam()];
    const Baseline b = baseline(op);
    check_baseline(op, b);
    if (HasFatalFailure()) return;

    int points = 0;
    for (const auto &kind : fault_kinds) {
        const auto &silent = op.silent_kinds;
        const bool judged =
            std::find(silent.begin(), silent.end(), kind_label(kind)) == silent.end();
        const int reports_before = test_reports();
        // One report for each kind of fault is enough; the next kind is still tried.
        // A failure that is harmless (a close whose result does not matter) may come before
        // one that is not, so only a few calls in a row without effect end the kind.
        int without_effect = 0;
        for (int n = 1; n < 5000 && without_effect < 3 && test_reports() == reports_before;
             n = next_point(n)) {
            if (check_fault_point(op, b, fault_setting(kind, n), judged)) {
                ++points;
                without_effect = 0;
            } else {
                ++without_effect;
            }
        }
    }
    std::printf("%s: %d fault points\n", op.name, points);
}

INSTANTIATE_TEST_SUITE_P(Operations, Faults, testing::Range<std::size_t>(0, operations().size()),
                         [](const auto &info) {
                             return std::string(operations()[info.param].name);
                         });

const Operation &operation(const std::string &name) {
    const auto &ops = operations();
    const auto op =
        std::find_if(ops.begin(), ops.end(), [&](const Operation &o) { return o.name == name; });
    if (op == ops.end()) throw std::invalid_argument(name);
    return *op;
}

struct FaultCase {
    const char *op;
    const char *faults;
    const char *what;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.op << " " << c.faults << " (" << c.what << ")";
}

std::string case_name(const FaultCase &c) {
    std::string n = std::string(c.op) + "_" + c.faults;
    for (auto &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Failed reads that must not pass for the end of what was read: each shows its message, leaves
// the files as they were and claims no complete result.
class ReadFailures : public testing::TestWithParam<FaultCase> {};

TEST_P(ReadFailures, AreReported) {
    const Operation &op = operation(GetParam().op);
    const Baseline b = baseline(op);
    check_baseline(op, b);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(check_fault_point(op, b, GetParam().faults)) << "the fault fell after the run";
    EXPECT_FALSE(run_operation(op, GetParam().faults).shows(op.success));
}

INSTANTIATE_TEST_SUITE_P(
    Mended, ReadFailures,
    testing::Values(FaultCase{"DemoList", "read:4", "a scan read of the course list"},
                    FaultCase{"DemoList", "seek:3", "a scan seek of the course list"},
                    FaultCase{"TagdemoRun", "read:1", "the first read of the source text"}),
    [](const auto &info) { return case_name(info.param); });

// Failures the utility passes over in silence as it is meant to: a status scan ends at a hash
// block it cannot read and shows the counts so far; a function window that cannot be opened is
// not tested for, and the function runs on inside the menu window with its lines cut off.
struct SilenceCase {
    FaultCase fault;
    const char *shown; // what the run shows instead of a message
    bool done;         // the operation is carried out all the same
};

void PrintTo(const SilenceCase &c, std::ostream *os) {
    PrintTo(c.fault, os);
}

class SpecifiedSilences : public testing::TestWithParam<SilenceCase> {};

TEST_P(SpecifiedSilences, ShowNoMessage) {
    const Operation &op = operation(GetParam().fault.op);
    const Baseline b = baseline(op);
    check_baseline(op, b);
    if (HasFatalFailure()) return;
    const RunResult r = run_operation(op, GetParam().fault.faults);
    EXPECT_FALSE(r.run.timed_out);
    EXPECT_NE(r.run.screen, b.good.run.screen) << "the fault had no effect";
    EXPECT_FALSE(r.shows_any(op.error_tags)) << r.run.screen;
    EXPECT_TRUE(r.shows(GetParam().shown)) << r.run.screen;
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(r.work_files, std::vector<std::string>{});
    EXPECT_EQ(r.state, GetParam().done ? b.good.state : b.before);
}

INSTANTIATE_TEST_SUITE_P(
    AsIntended, SpecifiedSilences,
    testing::Values(
        // The first block is not read: no counts, and the space figures of an empty file.
        SilenceCase{{"AdmStatus", "read:2", "a hash block read"}, "USED:  0.00%", false},
        SilenceCase{{"AdmStatus", "seek:1", "a hash block seek"}, "USED:  0.00%", false},
        SilenceCase{{"AdmResize", "alloc:2", "the function window"},
                    "\u2551 ##### FILE RE-SIZE SUCCESSFU\u2551",
                    true}),
    [](const auto &info) { return case_name(info.param.fault); });

// The first seek is the lookup of the existing course C0003: an error, not the create question,
// and no second course under its number.
TEST(FailedLookup, StoresNoSecondCourseUnderOneNumber) {
    struct Run {
        testing_support::ProgramRun run;
        std::vector<std::pair<std::string, std::string>> records;
    };
    auto run = [](const std::string &keys) {
        robust::Workspace w;
        write_file(w.file("COURSE.VRN"), samples().course);
        testing_support::ProgramOptions opts;
        opts.dir = w.path();
        opts.env = w.env({"DOSIO_FAULTS=seek:1"});
        auto r = testing_support::run_program(VORNDEMO_EXE, keys, opts);
        return Run{r, robust::live_records(w.file("COURSE.VRN"))};
    };
    const Run asked = run("1C0003\r");
    EXPECT_NE(asked.run.screen.find("ERROR READING RECORD"), std::string::npos) << asked.run.screen;
    EXPECT_EQ(asked.run.screen.find("COURSE Not Found"), std::string::npos) << asked.run.screen;

    const Run answered = run("1C0003\ryDUPLICATE\r\r\r\r\r\r\r\r\r");
    EXPECT_EQ(std::count_if(answered.records.begin(), answered.records.end(),
                            [](const auto &rec) { return rec.first == "C0003"; }),
              1);
    EXPECT_EQ(answered.records, asked.records);
}

} // namespace
