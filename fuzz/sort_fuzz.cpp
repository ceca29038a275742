// Fuzz target for the external tag sort: tags taken from the input, or many tags made from a
// seed and an alphabet in the input, go through a whole run, sometimes with a failing file
// service. The fetched order is checked against std::stable_sort under the tag order, every
// tag and position must come back exactly once, and no work file may be left behind.
#include "dosio/dosio.h"
#include "dosio/faults.h"
#include "fuzz/fuzz_support.h"
#include "ssort/sort.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fuzzing::input_reader;

constexpr unsigned max_generated = 6000;

fuzzing::scratch_dir &scratch() {
    static fuzzing::scratch_dir dir;
    return dir;
}

// The tag order, written out again from its definition: a to z as capitals, bytes unsigned,
// a shorter tag first.
int tag_order(const std::string &a, const std::string &b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

struct tag_entry {
    std::string tag;
    std::int32_t pos;
    bool operator<(const tag_entry &o) const { return tag != o.tag ? tag < o.tag : pos < o.pos; }
    bool operator==(const tag_entry &o) const { return tag == o.tag && pos == o.pos; }
};

bool work_files_left() {
    return !std::filesystem::is_empty(scratch().path());
}

// Ends the run and checks that it took its files with it.
void end_run() {
    ssort::endsort();
    dosio::clear_faults();
    FUZZ_CHECK(!work_files_left());
}

std::vector<std::string> input_tags(input_reader &in, int staglen) {
    std::vector<std::string> tags;
    while (!in.empty()) {
        std::string raw = in.bytes(in.byte() % (staglen + 3));
        tags.push_back(raw.substr(0, std::strlen(raw.c_str())));
    }
    return tags;
}

// Many tags from a small input: a seed, a count and an alphabet, so that runs spill several
// blocks and meet equal tags and tags equal but for case.
std::vector<std::string> generated_tags(input_reader &in, int staglen) {
    std::uint32_t state = in.u32() | 1;
    const unsigned count = in.u16() % max_generated;
    std::string alphabet = in.bytes(1 + in.byte() % 16);
    alphabet.erase(std::remove(alphabet.begin(), alphabet.end(), '\0'), alphabet.end());
    if (alphabet.empty()) alphabet = "aA";
    const int longest = 1 + in.byte() % staglen;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<std::string> tags(count);
    for (std::string &t : tags) {
        t.resize(next() % (longest + 1));
        for (char &c : t)
            c = alphabet[next() % alphabet.size()];
    }
    return tags;
}

// Arms one failing service (or none); true when one is armed.
bool arm_fault(input_reader &in) {
    const std::uint8_t which = in.byte();
    const int n = 1 + in.u16() % 300;
    switch (which % 8) {
    case 1:
        dosio::fail_nth(dosio::op::alloc, 1 + n % 24);
        break;
    case 2:
        dosio::fail_nth(dosio::op::create, 1 + n % 3);
        break;
    case 3:
        dosio::fail_nth(dosio::op::write, 1 + n % 40);
        break;
    case 4:
        dosio::short_write_nth(1 + n % 40);
        break;
    case 5:
        dosio::fail_nth(dosio::op::read, n);
        break;
    case 6:
        dosio::fail_nth(dosio::op::seek, n);
        break;
    default:
        return false;
    }
    return true;
}

bool valid_tag(const std::string &t, int staglen) {
    return static_cast<int>(t.size()) <= staglen &&
           (t.empty() || static_cast<unsigned char>(t[0]) != 0xFF);
}

void run(input_reader &in) {
    const std::uint8_t lenbyte = in.byte();
    const std::int16_t taglength = lenbyte & 0x80 ? static_cast<std::int16_t>(lenbyte % 90 - 5)
                                                  : static_cast<std::int16_t>(1 + lenbyte % 80);
    const std::uint8_t flags = in.byte();
    const bool armed = arm_fault(in);

    if (ssort::initsort(taglength) != 0) {
        FUZZ_CHECK(ssort::sorterror == 9 ? taglength < 1 || taglength > 80
                                         : ssort::sorterror == 1 && armed);
        end_run();
        return;
    }
    FUZZ_CHECK(taglength >= 1 && taglength <= 80);
    std::vector<std::string> tags =
        flags & 1 ? generated_tags(in, taglength) : input_tags(in, taglength);

    // Part of the intake thrown away by starting the run again.
    std::size_t restart = flags & 2 ? tags.size() / 2 : tags.size();
    std::vector<tag_entry> given;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i == restart) {
            if (ssort::initsort(taglength) != 0) {
                FUZZ_CHECK(ssort::sorterror == 1 && armed);
                end_run();
                return;
            }
            given.clear();
        }
        const std::int32_t pos = static_cast<std::int32_t>(i * 3);
        if (ssort::sort(tags[i].c_str(), pos) != 0) {
            if (!valid_tag(tags[i], taglength))
                FUZZ_CHECK(ssort::sorterror == 10);
            else
                FUZZ_CHECK(armed && (ssort::sorterror == 2 || ssort::sorterror == 3));
            // The run is over for intake; a further tag is refused without touching anything.
            FUZZ_CHECK(ssort::sort("A", 0) == -2);
            end_run();
            return;
        }
        FUZZ_CHECK(valid_tag(tags[i], taglength));
        given.push_back({tags[i], pos});
    }
    // A run that never filled its buffer has made no file. The buffer has 51200 bytes unless
    // an allocation failed, and never less than 12288.
    const std::size_t bufmax = (armed ? 12288 : 51200) / std::size_t(taglength + 4);
    if (given.size() < bufmax) FUZZ_CHECK(!work_files_left());

    if (ssort::merge() != 0) {
        FUZZ_CHECK(armed && ssort::sorterror >= 3 && ssort::sorterror <= 9);
        end_run();
        return;
    }
    if (given.size() < bufmax) FUZZ_CHECK(!work_files_left());

    std::vector<tag_entry> fetched;
    for (;;) {
        std::int32_t pos = ssort::fetch();
        if (pos == -1) break;
        if (pos == -2) {
            FUZZ_CHECK(armed && ssort::sorterror == 8);
            end_run();
            return;
        }
        FUZZ_CHECK(pos >= 0 && fetched.size() < given.size());
        FUZZ_CHECK(std::memchr(ssort::fetchtag, 0, ssort::fetchtag_size) != nullptr);
        fetched.push_back({ssort::fetchtag, pos});
    }
    FUZZ_CHECK(ssort::fetch() == -1);
    const std::int32_t first_pos = fetched.empty() ? -1 : fetched.front().pos;

    std::vector<tag_entry> want = given;
    std::stable_sort(want.begin(), want.end(), [](const tag_entry &a, const tag_entry &b) {
        return tag_order(a.tag, b.tag) < 0;
    });
    FUZZ_CHECK(fetched.size() == want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        FUZZ_CHECK(tag_order(fetched[i].tag, want[i].tag) == 0);
    std::sort(fetched.begin(), fetched.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(fetched == want);

    // Delivery can start over from the first tag.
    if ((flags & 4) && !want.empty()) {
        if (ssort::initfetch() == 0) {
            std::int32_t first = ssort::fetch();
            FUZZ_CHECK(first == first_pos || (armed && first == -2 && ssort::sorterror == 8));
        } else {
            FUZZ_CHECK(armed && (ssort::sorterror == 9 || ssort::sorterror == 8));
        }
    }
    end_run();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TMP", scratch().path().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in(data, size);
    dosio::clear_faults();
    run(in);
    return 0;
}
