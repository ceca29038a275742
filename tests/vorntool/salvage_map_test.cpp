// salvage of a file with damaged blocks, check, map (on the terminal and as SVG), a pipe
// closed early, and the bash completion.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include "vorn/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using testing_support::KeyedFile;
using testing_support::ProgramOptions;
using testing_support::ScratchDir;
using testing_support::key_for_block;
using testing_support::run_program;
using vorn_testing::names_in;
using vorn_testing::vorn;

// Four blocks of 102 slots (key length 9, record size 16), three keys in each.
KeyedFile four_blocks(const std::string &path) {
    auto f = KeyedFile::create(path, testing_support::keyed_layout_blocks(10, 16, 4));
    for (int b = 0; b < 4; ++b)
        for (int s = 0; s < 3; ++s) {
            f.put_key(b, s, key_for_block(b, 4, 6, s));
            f.put_record(b * 102 + s, "data " + std::to_string(b) + "." + std::to_string(s));
        }
    return f;
}

TEST(Salvage, CopiesWhatIsReadableFromDamagedBlocksAndSaysWhatItSkipped) {
    ScratchDir dir;
    auto f = four_blocks(dir.file("hurt.vrn"));
    // Block 1: slot 0 overwritten with bytes that hold no terminator, slot 1 with a key the
    // engine stores although it is not ASCII; slot 2 still sound.
    f.put_slot_bytes(1, 0, std::string(10, '\x07'));
    f.put_slot_bytes(1, 1, std::string("A\xE9Z\0", 4));
    // The file ends inside block 3's records: slot 0 is whole, slots 1 and 2 are not there.
    std::filesystem::resize_file(dir.file("hurt.vrn"), 128 + 4 * 1024 + (3 * 102 + 1) * 16);
    auto checked = vorn(dir, {"check", "hurt"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.screen, "");
    EXPECT_EQ(checked.errors, "vorn: hurt.vrn: the checker found problems\n");

    auto r = vorn(dir, {"salvage", "hurt", "saved"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "vorn: saved.vrn: copied 9 records from hurt.vrn, skipped 3 "
                        "(1 with a damaged key, 2 whose data lies past the end of the file)\n");
    std::vector<std::string> want = {"A\xE9Z"}, keys;
    for (int b : {0, 1, 2, 3})
        for (int s = 0; s < 3; ++s)
            if (!(b == 1 && s < 2) && !(b == 3 && s > 0)) want.push_back(key_for_block(b, 4, 6, s));
    auto saved = vorn::File::open(dir.file("saved.vrn"));
    for (const vorn::record &rec : saved.records())
        keys.push_back(rec.key);
    std::sort(want.begin(), want.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, want);
    auto got = vorn(dir, {"get", "saved", key_for_block(3, 4, 6, 0), "--text"});
    EXPECT_EQ(got.screen, "data 3.0\n");
    EXPECT_EQ(vorn(dir, {"check", "saved"}).status, 0);
    EXPECT_EQ(vorn(dir, {"info", "saved", "--json"}).screen.find("\"records\":408"),
              vorn(dir, {"info", "hurt", "--json"}).screen.find("\"records\":408"));
}

TEST(Salvage, AHeaderWithoutItsGeometryLeavesNothingToGoOn) {
    ScratchDir dir;
    auto f = four_blocks(dir.file("hurt.vrn"));
    f.put_bytes(23, std::string("\x7F\x00", 2)); // slot size 127: no keys per block to go on
    auto r = vorn(dir, {"salvage", "hurt", "saved"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "vorn: hurt.vrn: the header's geometry is damaged; nothing can be "
                        "salvaged without it\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"hurt.vrn"});
}

// Block 0 full, and one more key of home 0 pushed into block 1.
KeyedFile overflowing(const std::string &path) {
    auto f = KeyedFile::create(path, testing_support::keyed_layout_blocks(10, 16, 3));
    for (int s = 0; s < 102; ++s)
        f.put_key(0, s, key_for_block(0, 3, 9, s));
    f.put_key(1, 0, key_for_block(0, 3, 9, 102));
    f.put_key(1, 1, key_for_block(1, 3, 9, 0));
    return f;
}

TEST(Map, TheTerminalPictureShadesBlocksAndNamesTheOverflow) {
    ScratchDir dir;
    overflowing(dir.file("o.vrn"));
    auto r = vorn(dir, {"map", "o"});
    ASSERT_EQ(r.status, 0) << r.errors;
    auto lines = r.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "o.vrn: 3 hash blocks of 102 slots");
    EXPECT_EQ(lines[1], "       0 \u2588\u2591\u00b7");
    EXPECT_EQ(lines[4], "blocks holding overflow: 1");
    EXPECT_NE(r.screen.find("overflow        1\n"), std::string::npos);
    EXPECT_NE(r.screen.find("longest walk    1\n"), std::string::npos);
}

TEST(Map, TheSvgIsWellFormedWithOneRectanglePerBlockAndTheWalks) {
    ScratchDir dir;
    overflowing(dir.file("o.vrn"));
    auto r = vorn(dir, {"map", "o", "--svg", "o.svg"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.screen, "");
    // Parsed by an XML parser of its own: blocks, outlined overflow, records per walk.
    const char *script =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = {'s': 'http://www.w3.org/2000/svg'}\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "blocks = root.findall(\".//s:g[@id='blocks']/s:rect\", ns)\n"
        "bars = root.findall(\".//s:g[@id='histogram']/s:rect\", ns)\n"
        "print(len(blocks), sum(b.get('stroke') == '#d62728' for b in blocks))\n"
        "print(' '.join(b.find('s:title', ns).text.split(':')[1].split()[0] for b in bars[:3]))\n";
    ProgramOptions o;
    o.args = {"-c", script, dir.file("o.svg")};
    auto parsed = run_program("/usr/bin/python3", "", o);
    EXPECT_EQ(parsed.status, 0) << parsed.errors;
    EXPECT_EQ(parsed.screen, "3 1\n103 1 0\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"o.svg", "o.vrn"}));
}

TEST(Pipes, AClosedPipeEndsTheOutputQuietly) {
    ScratchDir dir;
    std::string dump = "format vorn-dump 1\nname \"BIG\"\nkey-length 8\nrecord-size 64\n"
                       "positions 6780\nlive 6000\n";
    for (int i = 0; i < 6000; ++i)
        dump += "record \"k" + std::to_string(i) + "\"\n \"" + std::string(60, 'x') + "\"\n";
    dump += "end 6000\n";
    ASSERT_EQ(vorn(dir, {"load", "big"}, dump).status, 0);
    for (const char *how : {"", " --sorted", " --hex"}) {
        ProgramOptions o;
        o.dir = dir.path();
        o.args = {"-c", std::string("'") + VORN_EXE + "' list big" + how +
                            " 2>err | head -1; echo ${PIPESTATUS[0]}; cat err"};
        auto r = run_program("/bin/bash", "", o);
        auto lines = r.lines();
        ASSERT_EQ(lines.size(), 2u) << how << "\n" << r.screen;
        EXPECT_EQ(lines[0].rfind("k", 0), 0u) << how;
        EXPECT_TRUE(lines[1] == "0" || lines[1] == "141") << how << ": " << lines[1];
    }
}

TEST(Completion, CommandsOptionsAndKeyedFiles) {
    ScratchDir dir;
    testing_support::write_file(dir.file("course.vrn"), "");
    testing_support::write_file(dir.file("notes.txt"), "");
    struct want {
        std::string line; // what has been typed
        std::string replies;
    };
    std::vector<want> cases = {
        {"vorn l", "list load"},
        {"vorn list --s", "--sorted"},
        {"vorn --help c", "check create"},
        {"vorn info ", "course.vrn"},
        {"vorn help sa", "salvage"},
    };
    for (const auto &c : cases) {
        std::string script = "source /usr/share/bash-completion/bash_completion; source '" +
                             std::string(VORN_COMPLETION) + "'; COMP_LINE='" + c.line +
                             "'; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
                             "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vorn; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '";
        ProgramOptions o;
        o.dir = dir.path();
        o.args = {"-c", script};
        auto r = run_program("/bin/bash", "", o);
        EXPECT_EQ(r.screen, c.replies + "\n") << c.line << "\n" << r.errors;
    }
}

} // namespace
