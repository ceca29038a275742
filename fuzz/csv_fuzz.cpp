// The CSV reader. One input is the CSV text. Every row read, written again through the writer
// (behind one field of its own, so that no row is empty) and read back, must give the same
// fields; a refusal names a line within the text.
#include "fuzz_support.h"

#include "records/csv.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
    records::csv_reader reader(text);
    std::vector<std::vector<std::string>> rows;
    try {
        std::vector<std::string> row;
        std::int64_t last = 0;
        while (reader.next(row)) {
            FUZZ_CHECK(!row.empty() && reader.line() > last && reader.line() <= lines);
            last = reader.line();
            rows.push_back(row);
        }
    } catch (const records::row_error &e) {
        FUZZ_CHECK(e.line() >= 1 && e.line() <= lines);
        return 0;
    }
    std::string again;
    for (const auto &row : rows) {
        again += "x";
        for (const auto &f : row) {
            again += ',';
            records::append_csv_field(again, f);
        }
        again += "\r\n";
    }
    records::csv_reader back(again);
    std::vector<std::string> row;
    for (const auto &want : rows) {
        FUZZ_CHECK(back.next(row));
        FUZZ_CHECK(row.size() == want.size() + 1 && row[0] == "x" &&
                   std::equal(want.begin(), want.end(), row.begin() + 1));
    }
    FUZZ_CHECK(!back.next(row));
    return 0;
}
