// A small harness for timing whole phases against a peer: medians over repetitions, child
// processes with their resource use, and the results table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

double now_ms();
double median(std::vector<double> v);

// How many times to repeat a workload of `once_ms` so that it takes at least 50 ms.
int repeats_for(double once_ms);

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
// into `out`, standard error passed through (or into `err`); `dir` is its working directory.
struct proc_result {
    double wall_ms = 0;
    cpu_times cpu;
    long maxrss_kib = 0;
    int status = -1; // exit status, or 128 + signal
    io_counts io;    // read and write system calls of the child
};
proc_result run_process(const std::vector<std::string> &argv, const std::string &in,
                        const std::string &out, const std::string &dir = "",
                        const std::string &err = "");

// The program `name` as found on PATH (the name itself when it is not found).
std::string find_in_path(const char *name);
std::string slurp(const std::string &path);
bool same_file(const std::string &a, const std::string &b);
std::int64_t file_size(const std::string &path);

// System calls of one process, by kind, as strace -c counts them.
using call_counts = std::map<std::string, long long>;
// Runs argv under strace -c (standard input and output as run_process takes them); empty when
// strace could not count.
call_counts count_calls(const std::vector<std::string> &argv, const std::string &in,
                        const std::string &out);
// after - before, kind by kind.
call_counts calls_between(const call_counts &before, const call_counts &after);
// "fcntl 2.00, pwrite64 1.00, ...": the calls per operation of every kind that makes at least
// 0.005 of a call per operation, most first, at most `kinds` of them and then "..." (syncs and
// locks are named however few); "none" when there is no such kind.
std::string calls_per(const call_counts &c, double ops, std::size_t kinds = 8);

// The median of per-repetition ratios (ours[i] / peer[i], both timed in repetition i) with the
// smallest and largest of them.
struct ratio_spread {
    double median = 0, min = 0, max = 0;
};
ratio_spread ratios_of(const std::vector<double> &ours, const std::vector<double> &peer);

// A peer's median in a row of the table, the spread of the per-repetition ratios, and the most
// that ours may take of it (the median ratio ours / peer); 0 means the ratio is only reported.
struct peer_value {
    std::string name;
    double value = 0;
    ratio_spread ratio;
    double max_ratio = 0;
};
// From both sides' times, repetition by repetition.
peer_value peer_of(const std::string &name, const std::vector<double> &ours,
                   const std::vector<double> &peer, double max_ratio);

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

// Medians of both sides over the repetitions and the spread of their ratios, turned into a row
// with one peer.
row ratio_row(const std::string &workload, const std::vector<double> &ours,
              const std::vector<double> &peer, double goal_ratio, const std::string &goal,
              const std::string &peer_name = "peer");

// Both sides of a row, `reps` repetitions in alternating order. Each side repeats its workload
// as often as its first (untimed) run says 50 ms need, and gives the milliseconds per run; a
// side returns its time, or a negative number when its result came out wrong (false then).
struct paired_times {
    std::vector<double> ours, peer;
    int ours_runs = 1, peer_runs = 1; // runs per repetition
};
bool run_paired(int reps, const std::function<double()> &ours, const std::function<double()> &peer,
                paired_times &out);

void print_table(const std::vector<row> &rows);

} // namespace bench
