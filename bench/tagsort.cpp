// The tag sort of 1,000,000 tags of 20 bytes against LC_ALL=C sort -f on the same records as
// lines; both run as processes of their own and must give the same output.
#include "bench/workloads.h"

#include "ssort/sort.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace bench {

namespace {

// Times the tag sort against sort -f with its default threads and with one thread, and adds three
// rows of results. tag_sort writes the input with make_tags, then in each repetition starts this
// program again with --tag-sort-child and starts sort twice. The child, tag_sort_child, sends the
// sorted tags to standard output and its memory figures to a small stats file, which the parent
// reads back. A repetition whose status or output is wrong ends the whole measurement without a
// row.
constexpr int taglen = 20;
constexpr long tag_count = 1000000;

// Reads /proc/self/status word by word: the first word of a line is compared with field, which
// must include the colon, and the rest of the line is skipped. Returns -1 if no line has that
// name.
long status_kib(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string name;
    long value = -1;
    while (f >> name) {
        if (name == field) {
            f >> value;
            return value;
        }
        f.ignore(1 << 12, '\n');
    }
    return -1;
}

bool make_tags(const std::string &path) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    // A fixed seed gives the same tags in every run.
    std::mt19937 rng(1000000);
    // The 37 characters have the indexes 0 to 36, which leaves out the string's terminator.
    std::uniform_int_distribution<int> pick(0, 36);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    char line[taglen + 1];
    line[taglen] = '\n';
    for (long i = 0; i < tag_count; ++i) {
        for (int j = 0; j < taglen; ++j)
            line[j] = chars[pick(rng)];
        f.write(line, sizeof line);
    }
    return static_cast<bool>(f);
}

} // namespace

// Returns 0 or the stage that failed: 2 opening the input, 3 initsort, 4 sort, 5 merge, 6 fetch, 7
// writing the output. Apart from 2, a failure still writes the stats file, so that the parent can
// print the sort's own error code.
int tag_sort_child(const char *in, const char *stats) {
    std::FILE *f = std::fopen(in, "rb");
    if (!f) return 2;
    // Peak memory is counted from here: what the run adds to the process as it stands.
    if (std::FILE *c = std::fopen("/proc/self/clear_refs", "w")) {
        // On Linux, writing 5 here resets the process's peak resident size, which VmHWM shows, to
        // its present size.
        std::fputs("5", c);
        std::fclose(c);
    }
    long rss_before = status_kib("VmRSS:");

    int rc = 0;
    if (ssort::initsort(taglen) != 0) rc = 3;
    char line[taglen + 1];
    std::int32_t pos = 0;
    while (rc == 0 && std::fread(line, 1, sizeof line, f) == sizeof line) {
        line[taglen] = '\0';
        if (ssort::sort(line, pos) != 0) rc = 4;
        // A tag's position is the byte offset of its line: 0, 21, 42 and so on up to 20,999,979,
        // well within 32 bits.
        pos += static_cast<std::int32_t>(sizeof line);
    }
    if (rc == 0 && ssort::merge() != 0) rc = 5;
    std::int32_t p = 0;
    while (rc == 0 && (p = ssort::fetch()) >= 0) {
        std::fputs(ssort::fetchtag, stdout);
        std::fputc('\n', stdout);
    }
    // -1 marks the normal end of the tags; another negative value is an error.
    if (rc == 0 && p != -1) rc = 6;
    // Taken before endsort, so that it is the code the sort itself left.
    int code = ssort::sorterror;
    ssort::endsort();
    std::fclose(f);
    // The last output may still be in the buffer, so a failed write can first show here.
    if (std::fflush(stdout) != 0) rc = 7;

    long hwm = status_kib("VmHWM:");
    if (std::FILE *s = std::fopen(stats, "w")) {
        // The parent's fscanf expects these three numbers in this order.
        std::fprintf(s, "%ld %ld %d\n", hwm - rss_before, hwm, code);
        std::fclose(s);
    }
    return rc;
}

bool tag_sort(const settings &s, std::vector<row> &rows) {
    if (!make_tags("TAGS.txt")) return false;
    const std::string sort_exe = find_in_path("sort");
    std::vector<double> ours, peer, single;
    proc_result last_ours, last_peer, last_single;
    long growth = 0, hwm = 0;
    for (int rep = 0; rep < s.reps; ++rep) {
        auto run_ours = [&] {
            last_ours = run_process({s.self_exe, "--tag-sort-child", "TAGS.txt", "OURS.stats"}, "",
                                    "OURS.out");
            return last_ours.wall_ms;
        };
        auto run_peer = [&] {
            last_peer = run_process({sort_exe, "-f", "TAGS.txt"}, "", "PEER.out");
            return last_peer.wall_ms;
        };
        // sort -f sorts with every processor; one thread is the fairer match for ours.
        auto run_single = [&] {
            last_single =
                run_process({sort_exe, "-f", "--parallel=1", "TAGS.txt"}, "", "SINGLE.out");
            return last_single.wall_ms;
        };
        // Odd repetitions run the peers first and even ones run ours first, so that neither side
        // always profits from what the other left in the cache.
        if (rep % 2) {
            peer.push_back(run_peer());
            single.push_back(run_single());
        }
        ours.push_back(run_ours());
        if (rep % 2 == 0) {
            peer.push_back(run_peer());
            single.push_back(run_single());
        }

        int code = 0;
        std::FILE *st = std::fopen("OURS.stats", "r");
        // Overwritten in each repetition, so the memory row below shows the last run.
        bool read = st && std::fscanf(st, "%ld %ld %d", &growth, &hwm, &code) == 3;
        if (st) std::fclose(st);
        if (last_ours.status != 0 || !read) {
            std::fprintf(stderr, "sort: the tag sort failed (status %d, sorterror %d)\n",
                         last_ours.status, code);
            return false;
        }
        // The outputs are compared outside the timed runs, and in every repetition.
        if (last_peer.status != 0 || last_single.status != 0 ||
            !same_file("OURS.out", "PEER.out") || !same_file("OURS.out", "SINGLE.out")) {
            std::fprintf(stderr, "sort: the tag sort's output differs from sort -f\n");
            return false;
        }
        std::remove("OURS.out");
        std::remove("PEER.out");
        std::remove("SINGLE.out");
    }
    std::remove("OURS.stats");
    std::remove("TAGS.txt");

    row t = ratio_row("tag sort 1,000,000 x 20 B", ours, peer, 1.2, "<= 1.2 x sort -f", "sort -f");
    t.note = "whole run: ours " + std::to_string(last_ours.io.syscr) + " reads + " +
             std::to_string(last_ours.io.syscw) + " writes, " + cpu_text(last_ours.cpu) +
             "; sort -f " + std::to_string(last_peer.io.syscr) + " reads + " +
             std::to_string(last_peer.io.syscw) + " writes, " + cpu_text(last_peer.cpu);
    rows.push_back(t);
    row one = ratio_row("tag sort vs sort -f, one thread", ours, single, 0, "report the ratio",
                        "sort -f --parallel=1");
    one.note = "sort -f --parallel=1: " + cpu_text(last_single.cpu) + ", peak " +
               std::to_string(last_single.maxrss_kib) + " KiB";
    rows.push_back(one);

    row m;
    m.workload = "tag sort peak memory";
    m.unit = "KiB";
    m.ours = static_cast<double>(growth);
    m.peers.push_back(peer_of("sort -f", {m.ours}, {static_cast<double>(last_peer.maxrss_kib)}, 0));
    m.goal = "ours < 1024 KiB";
    // The goal is a fixed size and not a ratio to the peer, so it is judged here.
    m.met = growth < 1024;
    m.note = "ours: growth of the process over the run (sort buffer at most 51,200 B), whole "
             "process " +
             std::to_string(hwm) + " KiB; sort -f: whole process";
    rows.push_back(m);
    return true;
}

} // namespace bench
