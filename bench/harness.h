// A small harness for timing whole phases against a peer: medians over repetitions, child
// processes with their resource use, and the results table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

double now_ms();
double median(std::vector<double> v);

// Read and write system calls made so far by this process (/proc/self/io).
struct io_counts {
    long long syscr = 0, syscw = 0;
};
io_counts io_now();
io_counts io_since(const io_counts &before); // less the calls that reading the counters makes
io_counts io_of(int pid);

// Processor time of this process so far.
struct cpu_times {
    double user_ms = 0, sys_ms = 0;
};
cpu_times cpu_now();
std::string cpu_text(const cpu_times &c); // "user N ms + sys N ms"

// One run of a program: standard input from `in` (or /dev/null when empty), standard output
// into `out`, standard error passed through; `dir` is its working directory.
struct proc_result {
    double wall_ms = 0;
    cpu_times cpu;
    long maxrss_kib = 0;
    int status = -1; // exit status, or 128 + signal
    io_counts io;    // read and write system calls of the child
};
proc_result run_process(const std::vector<std::string> &argv, const std::string &in,
                        const std::string &out, const std::string &dir = "");

// The program `name` as found on PATH (the name itself when it is not found).
std::string find_in_path(const char *name);
std::string slurp(const std::string &path);
bool same_file(const std::string &a, const std::string &b);
std::int64_t file_size(const std::string &path);

// A peer's median in a row of the table, with the most that ours may take of it (ours / peer);
// 0 means the ratio is only reported.
struct peer_value {
    std::string name;
    double value = 0;
    double max_ratio = 0;
};

// One line of the results table: ours against one or more peers.
struct row {
    std::string workload;
    std::string unit = "ms";
    double ours = 0;
    std::vector<peer_value> peers;
    std::string goal;
    std::optional<bool> met; // set for goals that are not ratios to the peers
    std::string note;
};

// Medians of both sides over the repetitions, turned into a row with one peer.
row ratio_row(const std::string &workload, const std::vector<double> &ours,
              const std::vector<double> &peer, double goal_ratio, const std::string &goal,
              const std::string &peer_name = "peer");

void print_table(const std::vector<row> &rows);

} // namespace bench
