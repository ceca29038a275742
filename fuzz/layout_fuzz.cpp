// The layout reader and the record codec. One input: a byte choosing the record size the
// layout must fill (0: any), the layout text up to a NUL byte, then the bytes of one record.
// An accepted layout must describe fields in order without overlap inside the record, with
// names that differ in more than case; a record decoded by it, written back field by field
// from its text forms and decoded again, must show the same text forms.
#include "fuzz_support.h"

#include "records/codec.h"
#include "records/layout.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

std::string forms(const records::layout &l, const std::vector<records::value> &v, int i) {
    std::string s;
    records::append_text_form(s, l.columns()[static_cast<std::size_t>(i)],
                              v[static_cast<std::size_t>(i)]);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzzing::input_reader in(data, size);
    int record_size = in.byte() * 2;
    std::string rest = in.bytes(in.left());
    std::size_t nul = rest.find('\0');
    std::string text = rest.substr(0, nul);
    std::string record = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    records::layout l;
    try {
        l = records::layout::parse(text, record_size);
    } catch (const records::layout_error &e) {
        FUZZ_CHECK(e.line() >= 1);
        return 0;
    }
    FUZZ_CHECK(l.record_size() >= 1 && l.record_size() <= 512);
    FUZZ_CHECK(record_size == 0 || l.record_size() == record_size);
    std::set<std::string> names = {"key", "recno"};
    int end = 0;
    for (const auto &f : l.columns()) {
        FUZZ_CHECK(f.offset >= end && f.size >= 1 && f.offset + f.size <= l.record_size());
        end = f.offset + f.size;
        std::string lower = f.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        FUZZ_CHECK(names.insert(lower).second);
    }

    record.resize(static_cast<std::size_t>(l.record_size()), '\0');
    std::vector<records::value> first;
    bool regular = false;
    try {
        regular = records::decode_record(l, record, first);
    } catch (const records::record_error &) {
        return 0;
    }
    // A field import would not write as it stands is named, and its value is not taken back.
    FUZZ_CHECK(regular == records::irregular_fields(l, record).empty());
    if (!regular) return 0;
    std::string back(record.size(), '\0');
    for (std::size_t i = 0; i < l.columns().size(); ++i) {
        records::cell c{records::cell::kind::bare, forms(l, first, static_cast<int>(i))};
        FUZZ_CHECK(!records::encode_field(l.columns()[i], c, back.data()));
    }
    std::vector<records::value> second;
    records::decode_record(l, back, second);
    for (std::size_t i = 0; i < l.columns().size(); ++i)
        FUZZ_CHECK(forms(l, first, static_cast<int>(i)) == forms(l, second, static_cast<int>(i)));
    return 0;
}
