/*
 * Builds the files that the robustness tests start from and inspects what a program left behind.
 * The makers lay out an empty keyed file, open it in the engine as file number 1, store the
 * records, close it and return its bytes. They share that number and the global vorn::rec, so a
 * caller must not have its own file open as number 1 meanwhile. All contents follow from the
 * arguments alone, which keeps the tests repeatable.
 */
#include "robust_support.h"

#include "support/vorn_fixture.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace robust {

namespace {

std::string upper(std::string s) {
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Matches in any case, so both "SORT1.$$$" and "merge2.$$$" count, while "SORT.TXT" does not.
bool is_work_file(const std::string &name) {
    const std::string u = upper(name);
    const bool prefix = u.rfind("SORT", 0) == 0 || u.rfind("MERGE", 0) == 0;
    return prefix && u.size() > 4 && u.substr(u.size() - 4) == ".$$$";
}

// Stores the low byte first whatever the host's order: 0x1234 in two bytes becomes 34 12. The
// caller must leave room, as the index is not checked.
void put_le(std::string &s, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Cuts the text to width - 1 and replaces as many bytes as it writes, so the record keeps its
// length and the field its closing zero. Five letters in a field of 10 leave five zeros.
void put_text(std::string &s, std::size_t at, const std::string &text, std::size_t width) {
    s.replace(at, std::min(text.size(), width - 1), text.substr(0, width - 1));
}

std::uint32_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// One course as the demonstration stores it.
std::string course_record(const std::string &cnum, const std::string &cname, int units) {
    // The size must match the 118 given to the layout in make_course_file. The fields end at byte
    // 110 and the rest stays zero.
    std::string r(118, '\0');
    put_text(r, 0, cnum, 10);
    put_text(r, 10, cname, 31);
    put_text(r, 41, "INSTRUCTOR " + cnum, 21);
    put_le(r, 62, static_cast<std::uint16_t>(units), 2);
    put_le(r, 64, float_bits(12.5f), 4);
    put_text(r, 68, units % 2 ? "NOTE FOR " + cnum : "", 36);
    put_le(r, 104, 'N', 2);
    // Goes below zero for small courses: 0 units give -25, 2 give 0 and 4 give 25.
    put_le(r, 106, float_bits(12.5f * static_cast<float>(units) - 25.0f), 4);
    return r;
}

} // namespace

Workspace::Workspace() {
    fs::create_directory(dir_.file("tmp"));
}

std::vector<std::string> Workspace::env(std::vector<std::string> extra) const {
    extra.push_back("TMP=" + tmp());
    return extra;
}

std::vector<std::string> Workspace::keyed_file_problems() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(path())) {
        const std::string name = e.path().filename().string();
        // A FIFO or a link to a device is passed over here, since opening it for the check could
        // block or never end. The length test keeps size() - 4 from wrapping round.
        if (!e.is_regular_file() || name.size() < 4 ||
            upper(name.substr(name.size() - 4)) != ".VRN")
            continue;
        for (const auto &p : vorn::check_file(e.path().c_str()))
            out.push_back(name + ": " + p);
    }
    return out;
}

std::vector<std::string> Workspace::work_files() const {
    std::vector<std::string> out;
    // Looks in the workspace and in the directory named by TMP, but not in directories below them.
    for (const auto &d : {path(), tmp()})
        for (const auto &e : fs::directory_iterator(d))
            if (is_work_file(e.path().filename().string())) out.push_back(e.path().string());
    return out;
}

std::string make_course_file(const std::string &dir, int courses, int hblocks) {
    const std::string path = dir + "/COURSE.VRN";
    testing_support::KeyedFile::create(path,
                                       testing_support::keyed_layout_blocks(10, 118, hblocks));
    const std::string name = dir + "/COURSE";
    if (vorn::vr_open(1, name.c_str()) != 0) throw std::runtime_error("cannot open " + name);
    for (int i = 0; i < courses; ++i) {
        char cnum[16];
        std::snprintf(cnum, sizeof cnum, "C%04d", i);
        const std::string r = course_record(cnum, "COURSE NAME " + std::to_string(i), i % 40);
        vorn::rec = -1;
        if (vorn::write_key(1, cnum, r.data()) != 0) {
            // Closed before the throw, so that file number 1 is not left in use for the next
            // caller.
            vorn::vr_close(1);
            throw std::runtime_error("cannot store " + std::string(cnum));
        }
    }
    vorn::vr_close(1);
    return testing_support::read_file(path);
}

std::string make_keyed_file(const std::string &dir, const std::string &name, int keysize,
                            int recsize, int hblocks, int count) {
    const std::string path = dir + "/" + name + ".vrn";
    testing_support::KeyedFile::create(
        path, testing_support::keyed_layout_blocks(keysize, recsize, hblocks));
    const std::string engine_name = dir + "/" + name;
    if (vorn::vr_open(1, engine_name.c_str()) != 0) throw std::runtime_error("cannot open " + path);
    std::string data(static_cast<std::size_t>(recsize), '\0');
    for (int i = 0; i < count; ++i) {
        char k[16];
        std::snprintf(k, sizeof k, "K%04d", i);
        // Byte b of record i is (31 * i + b) % 251, so record 1 starts 31, 32, 33. Records 251
        // apart hold the same data and differ only by key.
        for (std::size_t b = 0; b < data.size(); ++b)
            data[b] = static_cast<char>((i * 31 + static_cast<int>(b)) % 251);
        vorn::rec = -1;
        if (vorn::write_key(1, k, data.data()) != 0) {
            vorn::vr_close(1);
            throw std::runtime_error("cannot store " + std::string(k));
        }
    }
    vorn::vr_close(1);
    return testing_support::read_file(path);
}

// Returns key and data pairs sorted by key, so two files with the same records compare equal even
// if their slots differ.
std::vector<std::pair<std::string, std::string>> live_records(const std::string &path) {
    testing_support::KeyedFile f(path);
    const auto &h = f.header();
    std::vector<std::pair<std::string, std::string>> out;
    for (std::int32_t b = 0; b < h.hblocks; ++b)
        for (int s = 0; s < h.kpb; ++s) {
            // Slots with an empty key or one starting with 01h are left out. The record number
            // follows from the slot: with 10 keys per block, block 2 slot 3 is record 23.
            const std::string k = f.slot_key(b, s);
            if (!k.empty() && k[0] != '\x01')
                out.emplace_back(k, f.record(static_cast<std::int64_t>(b) * h.kpb + s));
        }
    std::sort(out.begin(), out.end());
    return out;
}

std::string tagdemo_source(int lines) {
    static const char *const words[] = {"alpha", "Bravo", "charlie", "DELTA", "echo", "foxtrot"};
    std::string s;
    for (int i = 0; i < lines; ++i) {
        s += std::string(static_cast<std::size_t>(i % 5), ' ');
        if (i % 11 != 0)
            s += words[i % 6] + std::string(" line ") + std::to_string(i * 7919 % lines);
        if (i % 13 == 0) s += " and a tail that runs well past twenty characters";
        s += '\n';
    }
    return s;
}

// The second text is needed because undefined-behaviour messages say "runtime error:" without
// naming a sanitizer.
bool sanitizer_report(const std::string &errors) {
    return errors.find("Sanitizer") != std::string::npos ||
           errors.find("runtime error:") != std::string::npos;
}

} // namespace robust
