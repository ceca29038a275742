// The services over the two file systems dosio has: the same calls give the same results on
// disk (linux_env) and in memory (MemEnv), DOS names and the fault switch included.
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "dosio/mem_env.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs every kind of service once, in the directory `root`, and notes each result.
std::vector<std::string> session(const std::string &root) {
    std::vector<std::string> seen;
    // Each result becomes one line of text, so the two runs compare as plain lists. Handles are
    // noted as h >= 0, giving 1 or 0, since their numbers may differ between file systems.
    auto note = [&](const std::string &what, long long r) {
        seen.push_back(what + " " + std::to_string(r));
    };
    const std::string data = root + "/Data/";
    int h = dosio::create((data + "COURSE.vrn").c_str());
    note("create", h >= 0);
    note("write", dosio::write(h, "hello world", 11));
    note("close", dosio::close(h));

    // Backslashes and other letter case must reach the file made as Data/COURSE.vrn.
    h = dosio::open_shared((root + "\\DATA\\course.VRN").c_str());
    note("open", h >= 0);
    seen.push_back("path " + dosio::opened_path(h).substr(root.size()));
    char buf[16] = {};
    // Sixteen bytes are asked for at offset 6 of an 11-byte file, so only the five of "world" are
    // left to read.
    note("pread", dosio::pread(h, buf, 16, 6));
    seen.push_back(std::string(buf, 5));
    note("pwrite", dosio::pwrite(h, "HELLO", 5, 0));
    note("seek", dosio::seek(h, 3));
    // The file now starts "HELLO world"; four bytes from position 3 are "LO w".
    note("read", dosio::read(h, buf, 4));
    seen.push_back(std::string(buf, 4));
    note("size", dosio::size(h));
    // The zeros of a new keyed file: on disk taken at once, in memory written.
    note("append zeros", dosio::append_zeros(h, 11, 300000));
    note("size", dosio::size(h));
    // Filled with 'x' so that a short read shows: bytes it did not reach are not zero.
    std::string grown(300000, 'x');
    note("pread", dosio::pread(h, grown.data(), grown.size(), 11));
    note("all zero", grown.find_first_not_of('\0') == std::string::npos);
    note("commit", dosio::commit(h));
    note("lock", dosio::lock(h));
    note("unlock", dosio::unlock(h));
    note("links", dosio::link_count(h));
    // Armed right before a single read, so that this pread is the call that meets it.
    dosio::fail_nth(dosio::op::read, 1);
    note("faulted read", dosio::pread(h, buf, 1, 0));
    note("failed op", static_cast<int>(dosio::last_failure()));
    note("close", dosio::close(h));

    int ro = dosio::open_readonly((data + "course.vrn").c_str());
    note("write to a read-only handle", dosio::write(ro, "x", 1));
    dosio::close(ro);
    note("exclusive over a file", dosio::create_exclusive((data + "COURSE.vrn").c_str()));
    h = dosio::create_exclusive((data + "new").c_str());
    note("exclusive", h >= 0);
    note("write", dosio::write(h, "replacement", 11));
    dosio::close(h);
    note("rename", dosio::rename((data + "NEW").c_str(), (data + "course.VRN").c_str()));
    note("exists", dosio::exists((data + "new").c_str()));
    // The name is of a file in the directory, one this session never makes, not of the directory
    // itself.
    note("sync dir", dosio::sync_dir((data + "x").c_str()));

    dosio::find_data fb;
    for (int r = dosio::find_first((root + "\\data\\*.*").c_str(), 0, fb); r == 0;
         r = dosio::find_next(fb))
        note("found " + fb.name, fb.size);
    for (int r = dosio::find_first((root + "/DATA/s*").c_str(), 0x10, fb); r == 0;
         r = dosio::find_next(fb))
        seen.push_back("found directory " + fb.name); // a directory's size is the disk's own

    std::string temp;
    // The path is expected below root, where the test has TMP point; the next line cuts
    // root.size() characters off it.
    h = dosio::create_temp("W", temp);
    seen.push_back("temp " + temp.substr(root.size()));
    dosio::close(h);
    note("remove temp", dosio::remove(temp.c_str()));
    note("remove", dosio::remove((data + "COURSE.VRN").c_str()));
    note("remove again", dosio::remove((data + "COURSE.VRN").c_str()));
    // Stays last: the test checks the final entry against "open gone -1".
    note("open gone", dosio::open_shared((data + "COURSE.VRN").c_str()));
    return seen;
}

TEST(Env, MemoryAndDiskAgree) {
    dosio::clear_faults();
    testing_support::ScratchDir dir;
    fs::create_directories(dir.file("Data/sub"));
    fs::create_directories(dir.file("tmp"));
    setenv("TMP", dir.file("tmp").c_str(), 1);
    const std::vector<std::string> on_disk = session(dir.path());

    dosio::MemEnv mem;
    // The same tree under the same names as on disk, so paths cut by the root's length agree.
    mem.make_dir(dir.file("Data/sub"));
    mem.make_dir(dir.file("tmp"));
    std::vector<std::string> in_memory;
    {
        // While this object lives the dosio calls go to mem; the block ends it before the rest of
        // the test.
        dosio::scoped_env in(mem);
        in_memory = session(dir.path());
    }
    unsetenv("TMP");
    EXPECT_EQ(in_memory, on_disk);
    // Fixed first and last entries: two runs that went wrong alike would still be equal to each
    // other.
    EXPECT_EQ(on_disk.front(), "create 1");
    EXPECT_EQ(on_disk.back(), "open gone -1");
}

} // namespace
