// salvage of a file with damaged blocks, check, map (on the terminal and as SVG), a pipe
// closed early, and the bash completion.
#include "vorn_run.h"

#include "support/vorn_fixture.h"

#include "vorn/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace {

using testing_support::key_for_block;
using testing_support::KeyedFile;
using testing_support::names_in;
using testing_support::ProgramOptions;
using testing_support::run_program;
using testing_support::ScratchDir;
using vorn_testing::vorn;

// Four blocks of 102 slots (key length 9, record size 16), three keys in each.
KeyedFile four_blocks(const std::string &path) {
    // The file is handed back so that a test can go on to damage chosen slots or header bytes.
    // Each record's text names its block and slot, which lets a test tell whether a salvaged key
    // kept its own data.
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
    // The explicit length keeps the closing NUL in the string. The escape ends at Z because Z is
    // not a hex digit; a letter from A to F there would be read as part of it.
    f.put_slot_bytes(1, 1, std::string("A\xE9Z\0", 4));
    // The file ends inside block 3's records: slot 0 is whole, slots 1 and 2 are not there.
    std::filesystem::resize_file(dir.file("hurt.vrn"), 128 + 4 * 1024 + (3 * 102 + 1) * 16);
    // The cut leaves the 128-byte header, four key blocks of 1024 bytes and 3 * 102 + 1 = 307
    // records. Record 306, for block 3, slot 0, is therefore the last one present, while the keys
    // of slots 1 and 2 are still in the index.
    auto checked = vorn(dir, {"check", "hurt"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.screen, "");
    EXPECT_EQ(checked.errors, "vorn: hurt.vrn: the checker found problems\n");

    // Of the twelve keys, blocks 0 to 3 give 3, 2, 3 and 1 records, nine in all. Skipping damaged
    // ones still ends with status 0; the count of what was left out goes to standard error.
    auto r = vorn(dir, {"salvage", "hurt", "saved"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "vorn: saved.vrn: copied 9 records from hurt.vrn, skipped 3 "
                        "(1 with a damaged key, 2 whose data lies past the end of the file)\n");
    std::vector<std::string> want = {"A\xE9Z"}, keys;
    // The two conditions leave out block 1's overwritten slots and block 3's missing records. The
    // replacement key in block 1, slot 1 is already in the list, since salvage is expected to keep
    // it.
    for (int b : {0, 1, 2, 3})
        for (int s = 0; s < 3; ++s)
            if (!(b == 1 && s < 2) && !(b == 3 && s > 0)) want.push_back(key_for_block(b, 4, 6, s));
    auto saved = vorn::File::open(dir.file("saved.vrn"));
    for (const vorn::record &rec : saved.records())
        keys.push_back(rec.key);
    // Both lists are sorted so that the comparison does not depend on where the new file places
    // its keys.
    std::sort(want.begin(), want.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, want);
    // This is the last whole record before the cut, so it shows that data right at the edge is
    // copied in full.
    auto got = vorn(dir, {"get", "saved", key_for_block(3, 4, 6, 0), "--text"});
    EXPECT_EQ(got.screen, "data 3.0\n");
    EXPECT_EQ(vorn(dir, {"check", "saved"}).status, 0);
    EXPECT_EQ(vorn(dir, {"info", "saved", "--json"}).screen.find("\"records\":408"),
              vorn(dir, {"info", "hurt", "--json"}).screen.find("\"records\":408"));
}

TEST(Salvage, AHeaderWithoutItsGeometryLeavesNothingToGoOn) {
    ScratchDir dir;
    auto f = four_blocks(dir.file("hurt.vrn"));
    // The two bytes are stored low byte first, 0x7F then 0x00, and the explicit length keeps the
    // zero from ending the string early.
    f.put_bytes(23, std::string("\x7F\x00", 2)); // slot size 127: no keys per block to go on
    auto r = vorn(dir, {"salvage", "hurt", "saved"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "vorn: hurt.vrn: the header's geometry is damaged; nothing can be "
                        "salvaged without it\n");
    // The target must not exist after a refusal, not even as an empty file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"hurt.vrn"});
}

// Block 0 full, and one more key of home 0 pushed into block 1.
KeyedFile overflowing(const std::string &path) {
    // Variants 0 to 101 fill block 0, so variant 102 has to sit in block 1, one block past its
    // home. Block 1 also gets a key of its own, which makes 104 live keys with just one out of
    // place.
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
    // The lines are indexed up to 4 below, so a shorter picture has to stop the test here.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "o.vrn: 3 hash blocks of 102 slots");
    // One character stands for each block: block 0 is full, block 1 holds 2 of 102 keys and block
    // 2 is empty. The number in front is the first block of the row.
    EXPECT_EQ(lines[1], "       0 \u2588\u2591\u00b7");
    EXPECT_EQ(lines[4], "blocks holding overflow: 1");
    EXPECT_NE(r.screen.find("overflow        1\n"), std::string::npos);
    EXPECT_NE(r.screen.find("longest walk    1\n"), std::string::npos);
}

// Keys whose home is block 0 of three: 102 in block 0, then as many as asked in blocks 1 and 2
// (block 1 full when block 2 holds any, so that every key stays reachable).
KeyedFile clustered(const std::string &path, int in_block1, int in_block2) {
    auto f = KeyedFile::create(path, testing_support::keyed_layout_blocks(10, 16, 3));
    // The variant runs on through all three loops, so no key is repeated from one block to the
    // next. Starting again at 0 would put duplicates in the later blocks.
    int variant = 0;
    for (int s = 0; s < 102; ++s)
        f.put_key(0, s, key_for_block(0, 3, 9, variant++));
    for (int s = 0; s < in_block1; ++s)
        f.put_key(1, s, key_for_block(0, 3, 9, variant++));
    for (int s = 0; s < in_block2; ++s)
        f.put_key(2, s, key_for_block(0, 3, 9, variant++));
    return f;
}

// The SVG, read by an XML parser of its own: a white background first, the figures, block
// numbers on the map's axis, one rectangle per block with overflow outlined, the legend, and
// the histogram with counts on its axis and above its bars.
TEST(Map, TheSvgShowsItsFiguresAxesAndLegendAsText) {
    // The script prints one line for each part of the picture, in the order the expected texts
    // list them. ElementTree matches names with their namespace, hence the s: prefix in every
    // search. A picture that is not well-formed XML, or lacks a group, makes Python fail, and its
    // error text then shows in the test's message.
    const char *script =
        "import sys, xml.etree.ElementTree as ET\n"
        "ns = {'s': 'http://www.w3.org/2000/svg'}\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "group = lambda id: root.find(\".//s:g[@id='%s']\" % id, ns)\n"
        "texts = lambda id: ' '.join(t.text for t in group(id).findall('s:text', ns))\n"
        "first = root.find('s:rect', ns)\n"
        "print(first.get('fill'), first.get('width'), first.get('height'))\n"
        "print(root.find(\".//s:text[@id='figures']\", ns).text)\n"
        "print(texts('block-axis'))\n"
        "blocks = group('blocks').findall('s:rect', ns)\n"
        "print(len(blocks), sum(b.get('stroke') == '#d62728' for b in blocks))\n"
        "print(len(group('legend').findall('s:rect', ns)), texts('legend'))\n"
        "print(texts('count-axis'))\n"
        "bars = group('histogram').findall('s:rect', ns)\n"
        "print(' | '.join(b.find('s:title', ns).text for b in bars[:3]))\n"
        "print(' '.join(t.text for t in group('histogram').findall('s:text', ns)[:6]))\n";
    // The last expected line mixes counts and bar labels: "103 0 1 1 2 3" is 103 records at
    // distance 0, 1 record at distance 1, then the labels 2 and 3 alone, because an empty bar
    // carries no count. The share outside home is taken from live records, as in 1 / 104 = 0.96%,
    // while fullness is taken from slots, as in 104 / 306 = 33.99%.
    struct row {
        std::function<void(const std::string &)> make;
        std::string want;
    } rows[] = {
        {[](const std::string &p) { overflowing(p); },
         "#ffffff 100% 100%\n"
         "104 live of 306 slots (33.99% full); 1 outside their home block (0.96%); longest "
         "walk 1 block\n"
         "+0 0\n"
         "3 1\n"
         "6 live slots of a block: none 1/4 1/2 3/4 all 102 red outline: holds records from "
         "other home blocks (overflow)\n"
         "0 1 10 100\n"
         "0 blocks past home: 103 records | 1 block past home: 1 record | 2 blocks past home: "
         "0 records\n"
         "103 0 1 1 2 3\n"},
        {[](const std::string &p) { clustered(p, 102, 10); },
         "#ffffff 100% 100%\n"
         "214 live of 306 slots (69.93% full); 112 outside their home block (52.34%); longest "
         "walk 2 blocks\n"
         "+0 0\n"
         "3 2\n"
         "6 live slots of a block: none 1/4 1/2 3/4 all 102 red outline: holds records from "
         "other home blocks (overflow)\n"
         "0 1 10 100\n"
         "0 blocks past home: 102 records | 1 block past home: 102 records | 2 blocks past home: "
         "10 records\n"
         "102 0 102 1 10 2\n"},
        {[](const std::string &p) {
             // With 130 blocks the map has to wrap: rows of 64 start at blocks 0, 64 and 128, and
             // the columns are marked every 8. The only key sits in the very last block, which is
             // its home, so nothing is outlined.
             auto f = KeyedFile::create(p, testing_support::keyed_layout_blocks(10, 16, 130));
             f.put_key(129, 0, key_for_block(129, 130, 9));
         },
         "#ffffff 100% 100%\n"
         "1 live of 13260 slots (0.01% full); 0 outside their home block (0.00%); longest walk "
         "0 blocks\n"
         "+0 +8 +16 +24 +32 +40 +48 +56 0 64 128\n"
         "130 0\n"
         "6 live slots of a block: none 1/4 1/2 3/4 all 102 red outline: holds records from "
         "other home blocks (overflow)\n"
         "0 1\n"
         "0 blocks past home: 1 record | 1 block past home: 0 records | 2 blocks past home: 0 "
         "records\n"
         "1 0 1 2 3 4\n"},
    };
    for (const row &r : rows) {
        ScratchDir dir;
        r.make(dir.file("o.vrn"));
        auto made = vorn(dir, {"map", "o", "--svg", "o.svg"});
        ASSERT_EQ(made.status, 0) << made.errors;
        EXPECT_EQ(made.screen, "");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"o.svg", "o.vrn"}));
        ProgramOptions o;
        // After -c and the script, the next argument becomes sys.argv[1], the picture's path.
        o.args = {"-c", script, dir.file("o.svg")};
        auto parsed = run_program("/usr/bin/python3", "", o);
        EXPECT_EQ(parsed.status, 0) << parsed.errors;
        EXPECT_EQ(parsed.screen.substr(0, r.want.size()), r.want);
    }
}

// info says when keys cluster, how much, and what would spread them.
TEST(Map, InfoSaysWhenKeysClusterAndWhatWouldHelp) {
    // Block 0 always holds 102 keys, so the share outside is (in_block1 + in_block2) / (102 +
    // both): 8 / 110 = 7.27% brings no note, 20 / 122 = 16.39% does. The last row fills block 1
    // before using block 2, as clustered() requires.
    struct row {
        int in_block1, in_block2;
        std::string outside, walk, note; // note "" : none
    } rows[] = {
        {1, 0, "0.97%", "1", ""},
        {8, 0, "7.27%", "1", ""},
        {20, 0, "16.39%", "1",
         "Keys cluster: 16.39% of the live records lie outside their home block, and a lookup "
         "walks up to 1 block past it."},
        {102, 5, "51.20%", "2",
         "Keys cluster: 51.20% of the live records lie outside their home block, and a lookup "
         "walks up to 2 blocks past it."},
    };
    for (const row &r : rows) {
        ScratchDir dir;
        clustered(dir.file("c.vrn"), r.in_block1, r.in_block2);
        auto got = vorn(dir, {"info", "c"});
        ASSERT_EQ(got.status, 0) << got.errors;
        EXPECT_NE(got.screen.find("outside home    " + r.outside + "\n"), std::string::npos)
            << got.screen;
        EXPECT_NE(got.screen.find("longest walk    " + r.walk + "\n"), std::string::npos);
        if (r.note.empty()) {
            EXPECT_EQ(got.screen.find("Keys cluster"), std::string::npos) << got.screen;
        } else {
            // The suggested 612 is twice the 306 slots that every file here has. The two newlines
            // before the note require an empty line between the figures and the advice.
            EXPECT_NE(got.screen.find("\n\n" + r.note + " A larger index ('vorn resize c.vrn "
                                      "--records 612') or keys that differ more in their "
                                      "characters would spread them.\n"),
                      std::string::npos)
                << got.screen;
        }
    }
}

TEST(Pipes, AClosedPipeEndsTheOutputQuietly) {
    ScratchDir dir;
    // Keys of length 8 take 9 bytes, so 113 fit in a block and 6780 positions are 60 whole blocks.
    // The 6000 in the header and in the end line must agree with the loop below.
    std::string dump = "format vorn-dump 1\nname \"BIG\"\nkey-length 8\nrecord-size 64\n"
                       "positions 6780\nlive 6000\n";
    for (int i = 0; i < 6000; ++i)
        dump += "record \"k" + std::to_string(i) + "\"\n \"" + std::string(60, 'x') + "\"\n";
    dump += "end 6000\n";
    ASSERT_EQ(vorn(dir, {"load", "big"}, dump).status, 0);
    for (const char *how : {"", " --sorted", " --hex"}) {
        ProgramOptions o;
        o.dir = dir.path();
        // The listing runs to several hundred kilobytes, more than a pipe usually buffers, so vorn
        // is still writing when head leaves after one line. PIPESTATUS exists in bash but not in
        // plain sh, and it has to be read straight after the pipeline, since the next command
        // overwrites it.
        o.args = {"-c", std::string("'") + VORN_EXE + "' list big" + how +
                            " 2>err | head -1; echo ${PIPESTATUS[0]}; cat err"};
        auto r = run_program("/bin/bash", "", o);
        auto lines = r.lines();
        // Exactly two lines means the record and the status, with nothing from the error file
        // after them.
        ASSERT_EQ(lines.size(), 2u) << how << "\n" << r.screen;
        EXPECT_EQ(lines[0].rfind("k", 0), 0u) << how;
        // 141 is 128 + 13, the shell's status for a program ended by SIGPIPE; 0 means that vorn
        // noticed the closed pipe and stopped by itself.
        EXPECT_TRUE(lines[1] == "0" || lines[1] == "141") << how << ": " << lines[1];
    }
}

TEST(Completion, CommandsOptionsKeyedFilesKeysAndLayouts) {
    ScratchDir dir;
    testing_support::write_file(dir.file("notes.txt"), "");
    testing_support::write_file(dir.file("parts.layout"), "");
    ASSERT_EQ(vorn(dir, {"create", "course", "--key-length", "16", "--record-size", "8",
                         "--records", "10"})
                  .status,
              0);
    // The keys cover a shared prefix, a space that must come back escaped, and text the shell
    // would run if a reply were ever evaluated.
    for (const char *key : {"SMITH", "SMALL ONE", "JONES", "$(touch pwned)"})
        ASSERT_EQ(vorn(dir, {"put", "course", key, "x"}).status, 0) << key;
    struct want {
        std::string line; // what has been typed
        std::string replies;
    };
    // notes.txt is there to be left out of every reply. An option before the file name, as in "del
    // --all course", must not shift which word is taken as the key, and once put has its key
    // nothing more is offered.
    std::vector<want> cases = {
        {"vorn l", "list load"},
        {"vorn list --s", "--sorted"},
        {"vorn --help c", "check create"},
        {"vorn info ", "course.vrn"},
        {"vorn help sa", "salvage"},
        {"vorn get course SM", "SMALL\\ ONE SMITH"},
        {"vorn del --all course J", "JONES"},
        {"vorn put course ", "JONES SMALL\\ ONE SMITH \\$\\(touch\\ pwned\\)"},
        {"vorn put course SMITH ", ""},
        {"vorn get ", "course.vrn"},
        {"vorn export course --layout ", "course parts.layout"},
        {"vorn list --layout p", "parts.layout"},
    };
    for (const auto &c : cases) {
        // This sets by hand the variables bash fills in when Tab is pressed. read drops a trailing
        // blank, so an empty word is added for a line that ends in a space; without it the
        // previous word would be completed again. The typed line sits in single quotes and so
        // cannot contain one. Sorting and joining the replies makes their order fixed.
        std::string script = "PATH='" + std::filesystem::path(VORN_EXE).parent_path().string() +
                             "':$PATH; source /usr/share/bash-completion/bash_completion; source '" +
                             std::string(VORN_COMPLETION) + "'; COMP_LINE='" + c.line +
                             "'; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
                             "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vorn; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd' '";
        ProgramOptions o;
        o.dir = dir.path();
        o.args = {"-c", script};
        auto r = run_program("/bin/bash", "", o);
        // With no replies, printf still prints one newline, so an empty expectation matches as
        // well.
        EXPECT_EQ(r.screen, c.replies + "\n") << c.line << "\n" << r.errors;
    }
    // The shell runs in the scratch directory, so a key that had been executed would have left its
    // file here.
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned"))) << "a key was run as a command";
}

} // namespace
