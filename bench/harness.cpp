/*
 * Runs processes and measures them, then turns the measurements into table rows. Times of the same
 * repetition are divided pair by pair, and the median, smallest and largest ratio go into a row,
 * which print_table judges against its goal. run_process is the base for timing whole processes
 * and for count_calls, which runs a program under strace and reads the table it leaves. Failures
 * travel as values, such as NAN for no samples, -1 for a failed timing or an empty map for a
 * failed count, so callers must test for them.
 */
#include "bench/harness.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// A steady clock, so a change of the system time can't bend a measurement; the difference between
// two readings is what has meaning.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Sorts its own copy, so the caller's samples keep the repetition order that ratios_of pairs them
// by. Of 1, 2, 4 and 9 it gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// 12 ms gives ceil(50 / 12) = 5 runs. Zero, negative and NaN times give 1, and the cap keeps the
// result within int for tiny ones.
int repeats_for(double once_ms) {
    constexpr double least_ms = 50;
    if (!(once_ms > 0)) return 1;
    return static_cast<int>(std::min(100000.0, std::ceil(least_ms / once_ms)));
}

// Ours 2 and 3 against 4 and 2 give the ratios 0.5 and 1.5, so a median of 1.0. Samples without a
// partner, or with a peer time of zero, are left out.
ratio_spread ratios_of(const std::vector<double> &ours, const std::vector<double> &peer) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        if (peer[i] > 0) r.push_back(ours[i] / peer[i]);
    if (r.empty()) return {NAN, NAN, NAN};
    return {median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end())};
}

// The ratio is the median of the ratios, not the ratio of the medians, so it can differ from what
// the two printed times suggest.
peer_value peer_of(const std::string &name, const std::vector<double> &ours,
                   const std::vector<double> &peer, double max_ratio) {
    return {name, median(peer), ratios_of(ours, peer), max_ratio};
}

call_counts count_calls(const std::vector<std::string> &argv, const std::string &in,
                        const std::string &out) {
    static const std::string strace = find_in_path("strace");
    const std::string table = "strace-count.txt";
    // -f counts child processes too, -o keeps the table apart from the program's own output, and
    // -- ends strace's options before the program's begin.
    std::vector<std::string> traced = {strace, "-f", "-c", "-o", table, "--"};
    traced.insert(traced.end(), argv.begin(), argv.end());
    call_counts c;
    if (run_process(traced, in, out).status != 0) return c;
    // Lines of "% time  seconds  usecs/call  calls  [errors]  syscall" between the dashes.
    std::istringstream text(slurp(table));
    std::remove(table.c_str());
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string one; words >> one;)
            w.push_back(one);
        // The errors column is blank when there are none, so a row has five or six words; the
        // calls are the fourth either way and the name is last.
        if (w.size() < 5 || w.back() == "total" || w.back() == "syscall") continue;
        if (!std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
        c[w.back()] += std::atoll(w[3].c_str());
    }
    return c;
}

call_counts calls_between(const call_counts &before, const call_counts &after) {
    call_counts d = after;
    // A kind found only in `before` ends up negative, and calls_per then drops it.
    for (const auto &[kind, n] : before)
        d[kind] -= n;
    return d;
}

std::string calls_per(const call_counts &c, double ops, std::size_t kinds_shown) {
    std::vector<std::pair<double, std::string>> kinds;
    // Less than 0.005 would print as 0.00.
    for (const auto &[kind, n] : c)
        if (static_cast<double>(n) / ops >= 0.005) kinds.emplace_back(static_cast<double>(n) / ops, kind);
    std::sort(kinds.rbegin(), kinds.rend());
    // Syncs and locks are always named: the rows compare like with like by them.
    static const std::set<std::string> named = {"fsync", "fdatasync", "msync", "sync_file_range",
                                                "fcntl", "flock", "sync", "syncfs"};
    std::string out;
    bool cut = false;
    for (const auto &[per, kind] : kinds) {
        // With kinds_shown 2, the kinds read 3, write 2, lseek 1 and fsync 0.5 give "read 3.00,
        // write 2.00, fsync 0.50, ...". The largest kind is shown even when kinds_shown is 0.
        if (out.size() && kinds_shown == 0 && !named.count(kind)) {
            cut = true;
            continue;
        }
        if (kinds_shown > 0) --kinds_shown;
        char s[64];
        std::snprintf(s, sizeof s, "%s%s %.2f", out.empty() ? "" : ", ", kind.c_str(), per);
        out += s;
    }
    return out.empty() ? "none" : cut ? out + ", ..." : out;
}

namespace {

io_counts parse_io(const std::string &path) {
    io_counts c;
    std::ifstream f(path);
    std::string name;
    long long value = 0;
    while (f >> name >> value) {
        if (name == "syscr:") c.syscr = value;
        if (name == "syscw:") c.syscw = value;
    }
    return c;
}

double tv_ms(const timeval &tv) {
    return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

// Read calls that taking the counters twice costs, measured at the first use.
long long reading_cost() {
    static const long long own = [] {
        io_counts a = parse_io("/proc/self/io");
        io_counts b = parse_io("/proc/self/io");
        return b.syscr - a.syscr;
    }();
    return own;
}

} // namespace

io_counts io_now() {
    // Measured before the snapshot, so that its own reads don't fall between the two readings.
    reading_cost();
    return parse_io("/proc/self/io");
}

io_counts io_since(const io_counts &before) {
    io_counts c = parse_io("/proc/self/io");
    // Reading the counters makes no write calls, so syscr alone is corrected.
    return {c.syscr - before.syscr - reading_cost(), c.syscw - before.syscw};
}

io_counts io_of(int pid) {
    return parse_io("/proc/" + std::to_string(pid) + "/io");
}

proc_result run_process(const std::vector<std::string> &argv, const std::string &in,
                        const std::string &out, const std::string &dir,
                        const std::string &err) {
    proc_result r;
    // These point into argv's strings, which outlive the call; execv needs the closing null.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // Done first, so that relative paths opened below are resolved in `dir`.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        int ifd = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        int ofd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (ifd < 0 || ofd < 0) _exit(126);
        dup2(ifd, 0);
        dup2(ofd, 1);
        if (!err.empty()) {
            int efd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (efd < 0) _exit(126);
            dup2(efd, 2);
            close(efd);
        }
        close(ifd);
        close(ofd);
        // execv doesn't search PATH, so callers pass what find_in_path gives. If it fails, _exit
        // leaves alone the stdio buffers copied from the parent, which exit would print a second
        // time.
        execv(args[0], args.data());
        _exit(127);
    }
    // The child's counters are read while it is a zombie, before it is reaped.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    r.wall_ms = now_ms() - start;
    r.io = io_of(pid);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.cpu = {tv_ms(ru.ru_utime), tv_ms(ru.ru_stime)};
    r.maxrss_kib = ru.ru_maxrss;
    // A child ended by signal 9 gives 137, as in a shell.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

cpu_times cpu_now() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {tv_ms(ru.ru_utime), tv_ms(ru.ru_stime)};
}

std::string cpu_text(const cpu_times &c) {
    char s[64];
    std::snprintf(s, sizeof s, "user %.0f ms + sys %.0f ms", c.user_ms, c.sys_ms);
    return s;
}

std::string find_in_path(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    for (;;) {
        // At the last entry `to` is npos and substr takes the rest. When nothing matches, the bare
        // name is returned, which execv looks for in the current directory only.
        std::size_t to = dirs.find(':', from);
        std::string cand = dirs.substr(from, to - from) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        if (to == std::string::npos) return name;
        from = to + 1;
    }
}

// A file that can't be opened reads as an empty string.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool same_file(const std::string &a, const std::string &b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Two files of 70,000 bytes compare as 65,536, then 4,464, then 0, which ends the loop; a
        // difference in length shows as unequal counts.
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

std::int64_t file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

row ratio_row(const std::string &workload, const std::vector<double> &ours,
              const std::vector<double> &peer, double goal_ratio, const std::string &goal,
              const std::string &peer_name) {
    row r;
    r.workload = workload;
    r.ours = median(ours);
    r.peers.push_back(peer_of(peer_name, ours, peer, goal_ratio));
    r.goal = goal;
    return r;
}

bool run_paired(int reps, const std::function<double()> &ours, const std::function<double()> &peer,
                paired_times &out) {
    // The first run of each side sets its number of runs and is not among the samples.
    const double ours_once = ours(), peer_once = peer();
    if (ours_once < 0 || peer_once < 0) return false;
    out.ours_runs = repeats_for(ours_once);
    out.peer_runs = repeats_for(peer_once);
    auto timed = [](const std::function<double()> &side, int runs) {
        double total = 0;
        for (int i = 0; i < runs; ++i) {
            const double ms = side();
            if (ms < 0) return -1.0;
            total += ms;
        }
        return total / runs;
    };
    for (int rep = 0; rep < reps; ++rep) {
        double o = 0, p = 0;
        // Ours goes first in even repetitions and the peer in odd ones, so that neither side
        // always has the same place.
        if (rep % 2) p = timed(peer, out.peer_runs);
        o = timed(ours, out.ours_runs);
        if (rep % 2 == 0) p = timed(peer, out.peer_runs);
        if (o < 0 || p < 0) return false;
        out.ours.push_back(o);
        out.peer.push_back(p);
    }
    return true;
}

namespace {

// met when every ratio with a goal is within it (and a goal that is no ratio holds), MISSED
// when one is not, reported when nothing is asked.
std::string result_of(const row &r) {
    if (std::isnan(r.ours)) return "n/a";
    bool asked = r.met.has_value(), met = r.met.value_or(true);
    for (const peer_value &p : r.peers) {
        if (p.max_ratio <= 0) continue;
        asked = true;
        // A NaN ratio compares false, so a goal without usable samples counts as missed.
        met = met && p.ratio.median <= p.max_ratio;
    }
    return !asked ? "reported" : met ? "met" : "MISSED";
}

} // namespace

// One line per row: the workload, ours, the result, then each peer with the median of the
// per-repetition ratios (ours / peer) and their smallest and largest; the goal and the note go
// on the lines below.
void print_table(const std::vector<row> &rows) {
    std::printf("\n%-44s %5s %11s  %-8s  %s\n", "workload", "unit", "ours", "result",
                "peer median (ratio ours / peer [min - max]) ...");
    std::printf("%s\n", std::string(126, '-').c_str());
    for (const row &r : rows) {
        std::printf("%-44s %5s %11.3f  %-8s", r.workload.c_str(), r.unit.c_str(), r.ours,
                    result_of(r).c_str());
        for (const peer_value &p : r.peers)
            std::printf("  %s %.3f (%.3f [%.3f - %.3f])", p.name.c_str(), p.value,
                        p.ratio.median, p.ratio.min, p.ratio.max);
        std::printf("\n");
        if (!r.goal.empty()) std::printf("    goal: %s\n", r.goal.c_str());
        if (!r.note.empty()) std::printf("    %s\n", r.note.c_str());
    }
}

} // namespace bench
