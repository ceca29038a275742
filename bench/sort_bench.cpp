// The tag sort against `LC_ALL=C sort -f` on the same records: one million tags of 20 random
// capitals, digits and spaces, written once as lines. Each side is a freshly started program
// (this one with --tags, or sort) that reads the lines and writes them back sorted, so that
// its time and peak memory are its own; the two outputs must be identical.
//
//   sort_bench [records [rounds]]
//   sort_bench --tags IN OUT      the tag sort side alone (for /usr/bin/time -v or perf)
#include "ssort/sort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs two sorts as child processes on one generated file and reports their time, their peak
// memory and whether their outputs agree. main writes the tags; in each round timed forks one
// child that executes this program again with --tags, which leads to run_tag_sort, and one that
// executes sort. The outcomes are gathered per side and summed up after the last round. The exit
// status is 0 only if every child succeeded and the last outputs are equal.
constexpr int taglen = 20;

struct Outcome {
    double seconds;
    long peak_kib;
    int status;
};

// Returns 0 or the stage that failed: 1 for opening the files or initsort, 2 for sort, 3 for
// merge, 4 for fetch or closing the output.
int run_tag_sort(const std::string &in, const std::string &out) {
    std::FILE *src = std::fopen(in.c_str(), "r");
    std::FILE *dst = std::fopen(out.c_str(), "w");
    if (!src || !dst || ssort::initsort(taglen) != 0) return 1;
    // Room for 20 characters, the newline and the terminator, so that fgets takes a whole line at
    // a time.
    char line[taglen + 2];
    std::int32_t n = 0;
    while (std::fgets(line, sizeof line, src)) {
        line[taglen] = 0;
        if (ssort::sort(line, n++) != 0) return 2;
    }
    if (ssort::merge() != 0) return 3;
    std::int32_t pos;
    while ((pos = ssort::fetch()) >= 0)
        std::fprintf(dst, "%s\n", ssort::fetchtag);
    ssort::endsort();
    std::fclose(src);
    // A fetch result of -1 is the normal end, another negative value a failure. Closing dst writes
    // out its last buffer, so a full disk shows here.
    return pos == -1 && std::fclose(dst) == 0 ? 0 : 4;
}

template <typename Child> Outcome timed(Child child) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // child must not return, or the forked copy would carry on as a second parent; both callers
    // replace the process or end in _exit.
    if (pid == 0) child();
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this one child; getrusage would give the largest peak of all
    // children waited for so far.
    wait4(pid, &status, 0, &ru);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string slurp(const std::string &path) {
    std::string s;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
            s.append(buf, got);
        std::fclose(f);
    }
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--tags") return run_tag_sort(argv[2], argv[3]);
    long records = argc > 1 ? std::atol(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char dirbuf[] = "/tmp/sortbenchXXXXXX";
    if (!mkdtemp(dirbuf)) return 1;
    std::string dir = dirbuf, in = dir + "/tags.txt", ours = dir + "/ours.txt",
                theirs = dir + "/theirs.txt";
    setenv("TMP", dir.c_str(), 1);

    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    std::mt19937 rng(20);
    // The array is 37 characters and a terminator, 38 bytes, so the highest index drawn is 36 and
    // the terminator is never picked.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    std::FILE *f = std::fopen(in.c_str(), "w");
    for (long i = 0; i < records; ++i) {
        char t[taglen + 1];
        for (int j = 0; j < taglen; ++j)
            t[j] = alphabet[pick(rng)];
        t[taglen] = '\n';
        std::fwrite(t, 1, sizeof t, f);
    }
    std::fclose(f);

    std::vector<Outcome> tag, gnu;
    for (int r = 0; r < rounds; ++r) {
        tag.push_back(timed([&] {
            execl("/proc/self/exe", "sort_bench", "--tags", in.c_str(), ours.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }));
        gnu.push_back(timed([&] {
            setenv("LC_ALL", "C", 1);
            execlp("sort", "sort", "-f", "-o", theirs.c_str(), in.c_str(),
                   static_cast<char *>(nullptr));
            _exit(127);
        }));
    }
    // Each round overwrites both output files, so this compares those of the last round.
    bool same = slurp(ours) == slurp(theirs);
    std::remove(in.c_str());
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    rmdir(dir.c_str());

    auto report = [&](const char *name, std::vector<Outcome> &v) {
        std::sort(v.begin(), v.end(),
                  [](const Outcome &a, const Outcome &b) { return a.seconds < b.seconds; });
        // With 3 rounds this is index 1, the median; with 4 it is index 2, the slower of the
        // middle two.
        const Outcome &mid = v[v.size() / 2];
        long peak = 0;
        bool ok = true;
        for (const auto &o : v) {
            peak = std::max(peak, o.peak_kib);
            ok = ok && o.status == 0;
        }
        std::printf("%-22s median %7.3f s  (best %7.3f s)  peak memory %7ld KiB%s\n", name,
                    mid.seconds, v.front().seconds, peak, ok ? "" : "  FAILED");
        return ok;
    };
    std::printf("%ld tags of %d bytes, %d rounds\n", records, taglen, rounds);
    bool ok = report("tag sort", tag);
    // report stands before the && so that this side is printed even when the tag sort failed.
    ok = report("LC_ALL=C sort -f", gnu) && ok;
    std::printf("outputs %s\n", same ? "identical" : "DIFFER");
    return ok && same ? 0 : 1;
}
