// Fuzz target for the reader of vorn's text dumps: the input is a dump. Whatever it holds, the
// reader either refuses it with a line number inside the input or hands back a definition and
// records within the limits it promises; a dump it accepts, written out again, reads back to
// exactly the same definition and records.
#include "fuzz/fuzz_support.h"
#include "vorn/format.h"
#include "vorntool/dump_format.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

using namespace vorntool;

struct dump_contents {
    dump_definition def;
    std::vector<dump_record> records;
};

dump_contents read_dump(const std::string &text) {
    std::istringstream in(text);
    dump_reader reader(in);
    dump_contents out{reader.definition(), {}};
    dump_record r;
    while (reader.next(r))
        out.records.push_back(r);
    return out;
}

bool same(const dump_record &a, const dump_record &b) { return a.key == b.key && a.data == b.data; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    dump_contents got;
    try {
        got = read_dump(text);
    } catch (const dump_error &e) {
        long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) +
                     (!text.empty() && text.back() != '\n');
        FUZZ_CHECK(e.line() >= 1 && e.line() <= lines + 1);
        return 0;
    }
    const auto &d = got.def;
    FUZZ_CHECK(!d.name.empty() && d.name.size() <= 15);
    FUZZ_CHECK(d.key_length >= 1 && d.key_length <= 40);
    FUZZ_CHECK(d.record_size >= 2 && d.record_size <= 512);
    FUZZ_CHECK(d.positions >= 1 && d.positions % (1024 / (d.key_length + 1)) == 0);
    FUZZ_CHECK(vorn::create_layout(d.key_length, d.record_size, d.positions - 1).fits());
    FUZZ_CHECK(d.live == static_cast<std::int64_t>(got.records.size()));
    for (const auto &r : got.records) {
        FUZZ_CHECK(!r.key.empty() && r.key.size() <= static_cast<std::size_t>(d.key_length));
        FUZZ_CHECK(r.key.find('\0') == std::string::npos && r.key[0] != '\x01');
        FUZZ_CHECK(r.data.size() == static_cast<std::size_t>(d.record_size));
    }

    std::ostringstream out;
    dump_writer w(out, d);
    for (const auto &r : got.records)
        w.add(r.number, r.key, r.data);
    w.finish();
    dump_contents again = read_dump(out.str());
    FUZZ_CHECK(again.def.name == d.name && again.def.key_length == d.key_length &&
               again.def.record_size == d.record_size && again.def.positions == d.positions &&
               again.def.live == d.live);
    FUZZ_CHECK(std::equal(again.records.begin(), again.records.end(), got.records.begin(),
                          got.records.end(), same));
    return 0;
}
