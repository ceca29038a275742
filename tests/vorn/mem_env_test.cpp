// The engine on files in memory: the same operations give the same results and leave the same
// bytes as on disk, the fault switch included, with no file on the disk at all.
#include "vorn/vorn.h"

#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "dosio/mem_env.h"
#include "support/scratch_dir.h"
#include "support/vorn_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Stores, rewrites and deletes through slot 1 on the file named `base` (without ".VRN"); every
// result, code and record read comes back as one line each.
std::vector<std::string> work_on(const std::string &base) {
    std::vector<std::string> seen;
    auto note = [&](const std::string &what, int r) {
        seen.push_back(what + " " + std::to_string(r) + " " + std::to_string(vrerror) + " " +
                       std::to_string(rec));
    };
    char buf[64] = {};
    vrerror = 0;
    rec = -1;
    note("open", vr_open(1, base.c_str()));
    for (int i = 0; i < 40; ++i) {
        std::string k = "K" + std::to_string(i * 7 % 23), data = "record " + std::to_string(i);
        data.resize(20, '\0');
        rec = -1;
        note("store " + k, write_key(1, k.c_str(), data.data()));
    }
    note("delete", rdelete(1, 5));
    for (const char *k : {"K3", "K9", "K22", "K99"}) {
        int r = read_key(1, k, buf);
        note(std::string("fetch ") + k + " " + std::string(buf, r == 0 ? 20 : 0), r);
    }
    dosio::fail_nth(dosio::op::write, 1);
    note("store with a failed write", write_key(1, "NEW", "xxxxxxxxxxxxxxxxxxx"));
    dosio::clear_faults();
    vr_close(1);
    return seen;
}

TEST(EngineInMemory, WorksAsOnDisk) {
    dosio::clear_faults();
    testing_support::ScratchDir dir;
    auto file = testing_support::KeyedFile::create(dir.file("T.vrn"),
                                                   testing_support::keyed_layout_blocks(6, 20, 3));
    const std::string fresh = file.bytes();
    const std::vector<std::string> on_disk = work_on(dir.file("T"));
    const std::string disk_bytes = file.bytes();

    dosio::MemEnv mem;
    mem.make_dir("data");
    mem.put("data/t.vrn", fresh);
    fs::remove(dir.file("T.vrn"));
    std::vector<std::string> in_memory;
    {
        dosio::scoped_env in(mem);
        in_memory = work_on("DATA\\T"); // found without regard to case, as on disk
    }
    EXPECT_EQ(in_memory, on_disk);
    std::string mem_bytes;
    ASSERT_TRUE(mem.contents("data/t.vrn", mem_bytes));
    EXPECT_TRUE(mem_bytes == disk_bytes) << "the same bytes in memory as on disk";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing reached the disk";
}

} // namespace
