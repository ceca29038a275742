// The JSON Lines reader. One input is the text. Every object it takes must be, read again by
// the JSON library's own parser, an object with the same members: strings equal, numbers the
// same value; a refusal names a line within the text.
#include "fuzz_support.h"

#include "records/jsonl.h"

#include <nlohmann/json.hpp>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
    records::jsonl_reader reader(text);
    std::vector<records::json_member> members;
    try {
        while (reader.next(members)) {
            FUZZ_CHECK(reader.line() >= 1 && reader.line() <= lines);
            // The line the reader took, found again in the text.
            std::size_t start = 0;
            for (std::int64_t n = 1; n < reader.line(); ++n)
                start = text.find('\n', start) + 1;
            std::string line = text.substr(start, text.find('\n', start) - start);
            auto j = nlohmann::json::parse(line);
            FUZZ_CHECK(j.is_object() && j.size() == members.size());
            for (const auto &m : members) {
                FUZZ_CHECK(j.contains(m.name));
                const auto &v = j[m.name];
                if (m.value.k == records::cell::kind::string) {
                    FUZZ_CHECK(v.is_string() && v.get<std::string>() == m.value.text);
                } else {
                    FUZZ_CHECK(v.is_number());
                    FUZZ_CHECK(nlohmann::json::parse(m.value.text) == v);
                }
            }
        }
    } catch (const records::row_error &e) {
        FUZZ_CHECK(e.line() >= 1 && e.line() <= lines);
    }
    return 0;
}
