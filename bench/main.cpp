// vorn_bench: every workload side by side with its peer, medians of several repetitions, one
// table of medians and ratios.
//   vorn_bench [--reps N] [--work DIR] [catalogue] [create] [resize] [sort] [export]
// With no workload named, all run. The exit status is 1 when a result came out wrong.
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

#ifndef VORNADM_EXE
#error "VORNADM_EXE must name the built utility"
#endif
#ifndef VORN_EXE
#error "VORN_EXE must name the built tool"
#endif

int main(int argc, char **argv) {
    namespace fs = std::filesystem;
    if (argc == 4 && std::strcmp(argv[1], "--tag-sort-child") == 0)
        return bench::tag_sort_child(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--catalogue-child") == 0)
        return bench::catalogue_child(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));

    bench::settings s;
    s.vornadm_exe = VORNADM_EXE;
    s.vorn_exe = VORN_EXE;
    s.self_exe = fs::canonical("/proc/self/exe").string();
    fs::path work = fs::current_path() / "bench-work";
    std::set<std::string> chosen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc) {
            s.reps = std::atoi(argv[++i]);
        } else if (a == "--work" && i + 1 < argc) {
            work = fs::absolute(argv[++i]);
        } else if (a == "catalogue" || a == "create" || a == "resize" || a == "sort" ||
                   a == "export" || a == "tool") {
            chosen.insert(a);
        } else {
            std::fprintf(stderr, "usage: vorn_bench [--reps N] [--work DIR] [catalogue] [create] "
                                 "[resize] [sort] [export] [tool]\n");
            return 2;
        }
    }
    if (s.reps < 1) s.reps = 1;
    auto wanted = [&](const char *w) { return chosen.empty() || chosen.count(w) != 0; };

    // Every file of the run, the sort's work files included, lives in one scratch directory.
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    setenv("LC_ALL", "C", 1);
    setenv("TMP", work.c_str(), 1);

    std::vector<bench::row> rows;
    bool ok = true;
    struct workload {
        const char *name;
        bool (*run)(const bench::settings &, std::vector<bench::row> &);
    };
    const workload all[] = {{"catalogue", bench::catalogue},
                            {"create", bench::largest_create},
                            {"resize", bench::resize},
                            {"sort", bench::tag_sort},
                            {"export", bench::course_export},
                            {"tool", bench::tool}};
    for (const workload &w : all) {
        if (!wanted(w.name)) continue;
        std::fprintf(stderr, "running %s (%d repetitions)\n", w.name, s.reps);
        if (!w.run(s, rows)) {
            std::fprintf(stderr, "%s: FAILED\n", w.name);
            ok = false;
        }
    }
    std::printf("medians of %d repetitions; ratio = the median of the repetitions' ratios ours / "
                "peer [their smallest - largest], below 1 means ours is faster\n",
                s.reps);
    bench::print_table(rows);

    fs::current_path(work.parent_path());
    fs::remove_all(work);
    return ok ? 0 : 1;
}
