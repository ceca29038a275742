// Fuzz target for the window library's field entry: a window of any geometry, a field of any
// length and mode with or without a starting value, and an arbitrary key stream. Entry may
// write only inside the active window, must leave only allowed characters in the buffer,
// and deleting the window must bring back the screen it covered.
#include "console/console.h"
#include "console/testing.h"
#include "fuzz/fuzz_support.h"
#include "windows/windows.h"

#include <cstring>
#include <vector>

namespace {

using fuzzing::input_reader;

constexpr int key_enter = 0x0D;
constexpr int key_esc = 0x1B;

std::vector<std::uint8_t> screen() {
    const std::uint8_t *c = console::cells();
    return std::vector<std::uint8_t>(c, c + console::cell_bytes);
}

bool inside(int row, int col) {
    return row >= windows::w_srow && row <= windows::w_erow && col >= windows::w_scol &&
           col <= windows::w_ecol;
}

// Cells outside the usable area of the active window must be as they were.
void check_outside(const std::vector<std::uint8_t> &before) {
    const std::vector<std::uint8_t> now = screen();
    for (int r = 1; r <= console::rows; ++r)
        for (int c = 1; c <= console::cols; ++c) {
            if (inside(r, c)) continue;
            const std::size_t at = static_cast<std::size_t>((r - 1) * console::cols + c - 1) * 2;
            FUZZ_CHECK(now[at] == before[at] && now[at + 1] == before[at + 1]);
        }
}

bool in_set(char c, const char *set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

struct field {
    std::int16_t count = 0;
    bool numeric = false;
    bool upcase = false;
    std::string start; // empty when the field starts empty
    std::uint8_t row = 1, col = 1;
};

// The text left in the buffer: what remains of the starting value, then typed characters,
// each printable, from the numeric set in a numeric field, and capitals when asked for.
void check_text(const field &f, const char *text, std::size_t room) {
    const std::size_t len = std::strlen(text);
    FUZZ_CHECK(len < room);
    std::size_t kept = 0;
    while (kept < len && kept < f.start.size() && text[kept] == f.start[kept])
        ++kept;
    const std::size_t limit = static_cast<std::size_t>(f.numeric ? -f.count : f.count);
    if (len > kept) FUZZ_CHECK(len <= limit);
    for (std::size_t i = kept; i < len; ++i) {
        const char c = text[i];
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        if (f.numeric) FUZZ_CHECK(in_set(c, windows::numtbl));
        if (f.upcase) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
    }
}

// Where the field fits on its row without wrapping, the row shows the text and blanks after
// it, the block cursor gone.
void check_shown(const field &f, const char *text, std::size_t room) {
    if (f.start.find('\n') != std::string::npos) return;
    const int first = windows::w_scol + f.col - 1;
    const int row = windows::w_srow + f.row - 1;
    if (first + static_cast<int>(room) > windows::w_ecol) return;
    const std::size_t len = std::strlen(text);
    for (std::size_t i = 0; i < room; ++i) {
        const std::uint8_t want = i < len ? static_cast<std::uint8_t>(text[i]) : ' ';
        FUZZ_CHECK(console::screen().at(row - 1, first - 1 + static_cast<int>(i)).ch == want);
    }
}

void run(input_reader &in) {
    const std::uint8_t modes = in.byte();
    const bool bordered = modes & 0x10;
    field f;
    f.numeric = modes & 0x80;
    f.upcase = modes & 0x04;

    const std::uint8_t sr = 1 + in.byte() % console::rows;
    const std::uint8_t er = sr + in.byte() % (console::rows + 1 - sr);
    const std::uint8_t sc = 1 + in.byte() % console::cols;
    const std::uint8_t ec = sc + in.byte() % (console::cols + 1 - sc);
    const std::uint8_t colours = in.byte();
    const std::int16_t length = in.byte() % 70;
    f.count = f.numeric ? static_cast<std::int16_t>(-length) : length;
    if (modes & 0x08) {
        std::string raw = in.bytes(in.byte() % 80);
        f.start = raw.substr(0, std::strlen(raw.c_str()));
    }
    const std::uint8_t at_row = in.byte(), at_col = in.byte();
    const std::string keys = in.bytes(in.left());

    console::use_memory();
    // A patterned screen, so that a stray write anywhere shows.
    std::uint8_t *cells = console::cells();
    for (int i = 0; i < console::cell_bytes; ++i)
        cells[i] = static_cast<std::uint8_t>(i * 7 + 3);
    windows::w_hex = modes & 0x01;
    windows::w_scroll = modes & 0x02 ? 1 : 0;
    windows::w_init(7, 0);
    const std::vector<std::uint8_t> uncovered = screen();

    const std::uint8_t border = bordered ? 1 + (modes >> 5) % 3 : 0;
    const int win =
        windows::w_add(sr, er, sc, ec, border, colours & 0x0F, colours >> 4 & 0x07, "FIELD");
    if (win == 0) {
        FUZZ_CHECK(screen() == uncovered);
        return;
    }
    const std::vector<std::uint8_t> framed = screen();
    f.row = static_cast<std::uint8_t>(1 + at_row % (windows::w_erow - windows::w_srow + 1));
    f.col = static_cast<std::uint8_t>(1 + at_col % (windows::w_ecol - windows::w_scol + 1));
    windows::w_pc(f.row, f.col);

    // The caller's buffer: the field and its terminator, or the starting value if longer.
    const std::size_t room = std::max<std::size_t>(length, f.start.size()) + 1;
    std::vector<char> buf(room, 'q');
    std::memcpy(buf.data(), f.start.c_str(), f.start.size() + 1);
    windows::w_upcase = f.upcase ? 1 : 0;
    console::feed_keys(keys);
    bool ended = false;
    int res = 0;
    try {
        res = windows::w_enter(buf.data(), f.count, f.start.empty() ? 0 : 1);
        ended = true;
    } catch (const console::keys_exhausted &) {
    }
    check_outside(framed);
    FUZZ_CHECK(inside(windows::w_row, windows::w_col));
    if (ended) {
        FUZZ_CHECK(res == key_enter || res == key_esc);
        FUZZ_CHECK(windows::w_upcase == 0);
        check_text(f, buf.data(), room);
        if (!windows::w_scroll) check_shown(f, buf.data(), room);
    }
    windows::w_del(static_cast<std::int16_t>(win));
    FUZZ_CHECK(screen() == uncovered);
    windows::w_quit();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    input_reader in(data, size);
    run(in);
    return 0;
}
