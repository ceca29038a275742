/*
 * Lets tests build a course file through the engine, read it back and start the program on it.
 * store turns a Course into a record, packs that into a byte image and writes it under its number;
 * find reads such an image and unpacks it. store, remove, find and live_count open slot 1 on entry
 * and close it on return, so they must not be nested, and none of them still holds the file when
 * run starts the program.
 */
#include "course_files.h"

#include "support/vorn_fixture.h"
#include "vorn/vorn.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

namespace demo_tests {

namespace {

constexpr int slot = 1;

// Clears the whole field before copying at most N - 1 bytes, so the text always ends in a zero and
// longer text is cut, not refused.
template <std::size_t N> void set_text(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Opens the course file in slot 1 for the life of the object.
class OpenFile {
  public:
    // When the open fails the constructor throws, so the destructor does not run and a slot that
    // was not opened is not closed.
    explicit OpenFile(const std::string &name) {
        if (vorn::vr_open(slot, name.c_str()) != 0) throw std::runtime_error("cannot open " + name);
    }
    ~OpenFile() { vorn::vr_close(slot); }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
};

} // namespace

vorndemo::courserec to_record(const Course &c) {
    vorndemo::courserec r{};
    set_text(r.cnum, c.cnum);
    set_text(r.cname, c.cname);
    set_text(r.inst, c.inst);
    r.units = c.units;
    r.pucost = c.pucost;
    set_text(r.note, c.note);
    r.comm = c.comm;
    r.wsonly = c.wsonly;
    r.qrtamt = c.qrtamt;
    r.qrtwso = c.qrtwso;
    return r;
}

CourseDir::CourseDir(std::int32_t hblocks, int recsize, int keysize) {
    testing_support::KeyedFile::create(
        course_file(), testing_support::keyed_layout_blocks(keysize, recsize, hblocks));
    std::filesystem::create_directory(dir_.file("tmp"));
}

std::vector<std::int32_t> CourseDir::store(const std::vector<Course> &courses) const {
    OpenFile f(engine_name());
    std::vector<std::int32_t> recs;
    char image[vorndemo::course_recsize];
    for (const auto &c : courses) {
        vorndemo::pack(to_record(c), image);
        if (vorn::write_key(slot, c.cnum.c_str(), image) != 0)
            throw std::runtime_error("cannot store " + c.cnum);
        // The engine leaves the record number in a global that the next write replaces, so it is
        // taken at once.
        recs.push_back(vorn::rec);
    }
    return recs;
}

void CourseDir::remove(const std::string &cnum) const {
    OpenFile f(engine_name());
    char image[vorndemo::course_recsize];
    vorn::rec = -1;
    // The || fixes the order: vorn::rec is read for the delete after read_key has succeeded and
    // set it to the record found.
    if (vorn::read_key(slot, cnum.c_str(), image) != 0 || vorn::rdelete(slot, vorn::rec) != 0)
        throw std::runtime_error("cannot delete " + cnum);
}

std::optional<vorndemo::courserec> CourseDir::find(const std::string &cnum) const {
    OpenFile f(engine_name());
    char image[vorndemo::course_recsize];
    vorn::rec = -1;
    if (vorn::read_key(slot, cnum.c_str(), image) != 0) return std::nullopt;
    vorndemo::courserec r;
    vorndemo::unpack(image, r);
    return r;
}

int CourseDir::live_count() const {
    OpenFile f(engine_name());
    char image[vorndemo::course_recsize];
    int n = 0;
    vorn::rec = -1;
    while (vorn::read_seq(slot, image) == 0)
        ++n;
    return n;
}

testing_support::ProgramRun CourseDir::run(const std::string &keys,
                                           std::vector<std::string> env) const {
    testing_support::ProgramOptions opts;
    opts.dir = path();
    opts.env = std::move(env);
    opts.env.push_back("TMP=" + dir_.file("tmp"));
    return testing_support::run_program(VORNDEMO_EXE, keys, opts);
}

std::vector<std::string> CourseDir::work_files() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.file("tmp")))
        names.push_back(e.path().filename().string());
    return names;
}

// An index past the last line gives an empty string, so expecting "" also holds for a missing row.
// The index must not be negative.
std::string row(const testing_support::ProgramRun &r, int index) {
    auto lines = r.lines();
    return index < static_cast<int>(lines.size()) ? lines[index] : std::string();
}

} // namespace demo_tests
