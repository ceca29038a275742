// Fuzz target for the commands of `vorn` that read keyed files as they find them: info, check,
// map and salvage. The input becomes a keyed file (raw bytes, or a sound file of a chosen
// geometry with bytes patched in and possibly cut short); each command runs on it as the shell
// would run it. Whatever the file holds, every command ends with one of its exit statuses; the
// checker's verdict decides `check`; a file the checker passes is shown by info and map; a JSON
// report adds up; an SVG picture is a whole document; and a salvaged file is sound and finds
// every record it holds by its key.
#include "fuzz/fuzz_support.h"
#include "fuzz/keyed_image.h"
#include "vorn/file.h"
#include "vorn/vorn.h"
#include "vorntool/command.h"
#include "vorntool/failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

using fuzzing::input_reader;

// Headers that claim more blocks make a walk of the index take long and reach nothing new.
constexpr std::int32_t max_blocks = 64;

fuzzing::scratch_dir &scratch() {
    static fuzzing::scratch_dir dir;
    return dir;
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One App for the whole run, as each parse starts afresh: making one costs more than a run.
CLI::App &tool() {
    static CLI::App app{"vorn", "vorn"};
    static const bool ready = [] {
        app.require_subcommand(1, 1);
        vorntool::add_commands(app);
        return true;
    }();
    (void)ready;
    return app;
}

struct outcome {
    int status;
    std::string out; // what the command wrote to standard output
};

// Runs one command of the tool in this process, its standard output caught in a file.
outcome run(std::vector<std::string> args) {
    const std::string caught = scratch().path() + "/stdout";
    std::cout.flush();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(saved >= 0 && fd >= 0);
    ::dup2(fd, 1);
    ::close(fd);
    int status = vorntool::status_ok;
    try {
        std::reverse(args.begin(), args.end()); // CLI11 takes the arguments back to front
        tool().parse(args);
    } catch (const vorntool::failure &e) {
        status = e.status();
    } catch (const vorn::error &) {
        status = vorntool::status_trouble;
    }
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return {status, read_whole(caught)};
}

bool is_status(int s) {
    return s == vorntool::status_ok || s == vorntool::status_no || s == vorntool::status_trouble;
}

void check_salvaged(const std::string &path) {
    FUZZ_CHECK(vorn::check_file(path.c_str()).empty());
    const vorn::File f = vorn::File::open(path, vorn::open_mode::read_only);
    for (const vorn::record &r : f.records()) {
        const std::vector<vorn::record> same = f.find_all(r.key);
        bool met = false;
        for (const vorn::record &s : same)
            met = met || (s.number == r.number && s.data == r.data);
        FUZZ_CHECK(met);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in(data, size);
    const std::string img = fuzzing::make_image(in);
    if (img.size() >= 37 && vorn::get32(img.data() + 33) > max_blocks) return -1;

    const std::string dir = scratch().path();
    const std::string file = dir + "/F.vrn", svg = dir + "/F.svg", saved = dir + "/S.vrn";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(img.data(), static_cast<std::streamsize>(img.size()));
    }
    ::unlink(svg.c_str());
    ::unlink(saved.c_str());

    const bool sound = vorn::check_file(file.c_str()).empty();
    const outcome check = run({"check", file});
    FUZZ_CHECK(check.status == (sound ? vorntool::status_ok : vorntool::status_no));
    FUZZ_CHECK(sound == check.out.empty());

    const outcome info = run({"info", file, "--json"});
    FUZZ_CHECK(is_status(info.status));
    if (sound) FUZZ_CHECK(info.status == vorntool::status_ok);
    if (info.status == vorntool::status_ok) {
        const nlohmann::json j = nlohmann::json::parse(info.out);
        FUZZ_CHECK(j.at("live").get<std::int64_t>() + j.at("deleted").get<std::int64_t>() +
                       j.at("unused").get<std::int64_t>() ==
                   j.at("records").get<std::int64_t>());
    }

    const outcome text = run({"map", file});
    FUZZ_CHECK(is_status(text.status));
    if (sound) FUZZ_CHECK(text.status == vorntool::status_ok);
    const outcome picture = run({"map", file, "--svg", svg});
    FUZZ_CHECK(picture.status == text.status);
    if (picture.status == vorntool::status_ok) {
        const std::string doc = read_whole(svg);
        FUZZ_CHECK(doc.find("<svg") != std::string::npos);
        FUZZ_CHECK(doc.rfind("</svg>") != std::string::npos &&
                   doc.find_first_not_of(" \n", doc.rfind("</svg>") + 6) == std::string::npos);
    }

    const outcome salvage = run({"salvage", file, saved});
    FUZZ_CHECK(is_status(salvage.status));
    if (salvage.status == vorntool::status_ok) check_salvaged(saved);
    return 0;
}
