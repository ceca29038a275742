// The commands that make or replace a keyed file, with the power lost at each of their changes
// in turn: after the restart the file named holds the old contents or the new ones, whole,
// whether every write since the last sync is lost or only some of them. The commands run in
// this process over files in memory (dosio's power-loss Env over a MemEnv); what they read from
// outside the keyed files (dumps, CSV) is on disk.
#include "support/power_loss_rounds.h"
#include "support/scratch_dir.h"
#include "support/whole_file.h"
#include "vorn/file.h"
#include "vorntool/command.h"
#include "vorntool/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Records = testing_support::keyed_records;
using testing_support::whole_file;

// Runs `vorn ARGS...` in this process: true when it ended with status 0.
bool run_tool(std::vector<std::string> args) {
    CLI::App app{"vorn", "vorn"};
    app.require_subcommand(1, 1);
    vorntool::add_commands(app);
    std::reverse(args.begin(), args.end()); // CLI11 takes them back to front
    try {
        app.parse(args);
        return true;
    } catch (const vorntool::failure &) {
    } catch (const vorn::error &) {
    }
    return false;
}

struct crash_case {
    const char *name;
    // Puts the files the command starts from into the MemEnv.
    std::function<void(dosio::MemEnv &, const std::string &outside)> setup;
    // The command, as in the shell; `outside` names the scratch directory on disk.
    std::function<bool(const std::string &outside)> run;
    const char *target; // the keyed file it makes or replaces
    std::optional<Records> before, after;
};

Records numbered(int n, const std::string &tag) {
    Records r;
    for (int i = 0; i < n; ++i)
        r["K" + std::to_string(i)] = tag + std::to_string(i);
    return r;
}

void make_keyed(dosio::MemEnv &mem, const std::string &path, const Records &records,
                int record_count) {
    dosio::scoped_env in(mem);
    vorn::File f = vorn::File::create(path, {"OLD", 8, 16, record_count});
    for (const auto &[k, v] : records)
        f.insert(k, v);
    f.commit();
}

std::string dump_of(const Records &records) {
    std::string text = "format vorn-dump 1\nname \"NEW\"\nkey-length 8\nrecord-size 16\n"
                       "positions 226\nlive " +
                       std::to_string(records.size()) + "\n";
    for (const auto &[k, v] : records)
        text += "record \"" + k + "\"\n \"" + v + "\"\n";
    return text + "end " + std::to_string(records.size()) + "\n";
}

void write_outside(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<crash_case> cases() {
    const Records old = numbered(40, "old-"), fresh = numbered(30, "new-");
    const auto nothing = [](dosio::MemEnv &, const std::string &) {};
    const auto old_file = [old](dosio::MemEnv &mem, const std::string &) {
        make_keyed(mem, "F.vrn", old, 100);
    };
    return {
        {"FileCreate", nothing,
         [](const std::string &) {
             try {
                 vorn::File::create("F.vrn", {"NEW", 8, 16, 100});
                 return true;
             } catch (const vorn::error &) {
                 return false;
             }
         },
         "F.vrn", std::nullopt, Records{}},
        {"Create", nothing,
         [](const std::string &) {
             return run_tool(
                 {"create", "F", "--key-length", "8", "--record-size", "16", "--records", "100"});
         },
         "F.vrn", std::nullopt, Records{}},
        {"Load",
         [fresh](dosio::MemEnv &, const std::string &outside) {
             write_outside(outside + "/in.dump", dump_of(fresh));
         },
         [](const std::string &outside) {
             return run_tool({"load", "F", outside + "/in.dump"});
         },
         "F.vrn", std::nullopt, fresh},
        {"Import",
         [](dosio::MemEnv &, const std::string &outside) {
             write_outside(outside + "/layout", "v text 16\n");
             std::string csv = "key,v\n";
             for (int i = 0; i < 30; ++i)
                 csv += "K" + std::to_string(i) + ",new-" + std::to_string(i) + "\n";
             write_outside(outside + "/in.csv", csv);
         },
         [](const std::string &outside) {
             return run_tool({"import", "F", "--layout", outside + "/layout", "--key-length", "8",
                              "--records", "100", outside + "/in.csv"});
         },
         "F.vrn", std::nullopt, fresh},
        {"Salvage", old_file,
         [](const std::string &) {
             return run_tool({"salvage", "F", "S"});
         },
         "S.vrn", std::nullopt, old},
        {"Resize", old_file,
         [](const std::string &) {
             return run_tool({"resize", "F", "--records", "300"});
         },
         "F.vrn", old, old},
    };
}

void PrintTo(const crash_case &c, std::ostream *os) {
    *os << c.name;
}

class PowerLoss : public testing::TestWithParam<crash_case> {};

TEST_P(PowerLoss, LeavesTheOldFileOrTheNewOneWhole) {
    const crash_case &c = GetParam();
    testing_support::ScratchDir outside;
    bool ran = false;
    testing_support::power_loss_rounds(
        [&](dosio::MemEnv &mem) { c.setup(mem, outside.path()); },
        [&] { ran = c.run(outside.path()); },
        [&](dosio::MemEnv &, const testing_support::power_loss_round &round) {
            const std::optional<Records> left = whole_file(c.target);
            if (round.finished) {
                EXPECT_TRUE(ran) << "the command failed with the power on";
                EXPECT_EQ(left, c.after) << "a finished command's file is lost";
            } else {
                EXPECT_TRUE(left == c.before || left == c.after)
                    << (left ? std::to_string(left->size()) + " records" : "no whole file");
            }
        });
}

INSTANTIATE_TEST_SUITE_P(Commands, PowerLoss, testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
