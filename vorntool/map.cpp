// vorn map FILE [--svg OUT]: a picture of the index, one cell per hash block shaded by its
// live slots, with the blocks that hold overflow marked; as SVG also a histogram of how far
// live records lie past their home block.
#include "vorntool/command.h"
#include "vorntool/info.h"
#include "vorntool/keyed_path.h"
#include "vorntool/text_output.h"

#include "vorn/file.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace vorntool {

namespace {

// overflow counts the live records here whose home is another block, so it is never more than
// live.
struct block_fill {
    int live = 0, overflow = 0;
};

// Filled by picture() in one pass, then only read by the two writers; blocks is indexed by hash
// block number.
struct index_picture {
    std::vector<block_fill> blocks;
    // Key 0 counts the records that lie in their home block; with no live records the map is
    // empty.
    std::map<std::int32_t, std::int64_t> walks; // blocks past home -> live records
};

index_picture picture(const vorn::File &f) {
    index_picture p;
    p.blocks.resize(static_cast<std::size_t>(f.hash_blocks()));
    for (const vorn::record &r : f.records()) {
        // Record numbers run through the blocks in order, so the division gives the block: with 10
        // slots per block, record 27 lies in block 2.
        std::int32_t block = r.number / f.keys_per_block();
        std::int32_t walk =
            vorn::walk_length(r.number, r.key, f.keys_per_block(), f.hash_blocks());
        auto &b = p.blocks[static_cast<std::size_t>(block)];
        ++b.live;
        // A walk of 0 means the record is at home; for any other, the block it lies in gets the
        // overflow mark, not the home block that had to pass it on.
        if (walk != 0) ++b.overflow;
        ++p.walks[walk];
    }
    return p;
}

// Fill of a block in fifths: 0 empty, then up to a quarter, a half, three quarters, more.
int shade(const block_fill &b, int kpb) {
    // Taking one off live puts an exact quarter in the lower shade: of 8 slots, 2 live give 1 + 4
    // / 8 = 1, and 3 live give 1 + 8 / 8 = 2. The result stays within 0 to 4, which write_terminal
    // needs as an index into its shades.
    return b.live == 0 ? 0 : 1 + std::min(3, (b.live - 1) * 4 / kpb);
}

// Both pictures use this width, so a block has the same row and column in each. On the terminal a
// row takes 9 characters of block number and 64 cells, 73 in all.
constexpr int cells_per_row = 64;

void write_terminal(std::ostream &out, const vorn::File &f, const index_picture &p,
                    bool colour) {
    // In the order of shade()'s results; the legend below the map uses the same entries.
    static const char *const shades[] = {"\u00b7", "\u2591", "\u2592", "\u2593", "\u2588"};
    out << f.path() << ": " << f.hash_blocks()
        << (f.hash_blocks() == 1 ? " hash block of " : " hash blocks of ") << f.keys_per_block()
        << " slots\n";
    // First and last block of each run of neighbouring blocks with overflow, both included, in
    // ascending order.
    std::vector<std::pair<std::size_t, std::size_t>> overflow_runs;
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        if (b % cells_per_row == 0) {
            char head[24];
            std::snprintf(head, sizeof head, "%8zu ", b);
            out << head;
        }
        bool over = p.blocks[b].overflow > 0;
        if (over) {
            // b - 1 cannot wrap for block 0, as the list is still empty then. Blocks 3, 4, 5 and 9
            // make the runs 3-5 and 9.
            if (!overflow_runs.empty() && overflow_runs.back().second == b - 1)
                overflow_runs.back().second = b;
            else
                overflow_runs.emplace_back(b, b);
        }
        // The colour is set and reset around the single cell, so row numbers and line ends stay
        // plain.
        if (over && colour) out << "\033[31m";
        out << shades[shade(p.blocks[b], f.keys_per_block())];
        if (over && colour) out << "\033[0m";
        // The second test ends a last row that is not full; when the last block also fills its
        // row, there is still just one line end.
        if (b % cells_per_row == cells_per_row - 1 || b + 1 == p.blocks.size()) out << '\n';
    }
    out << "\nlive slots: " << shades[0] << " none  " << shades[1] << " up to 1/4  "
        << shades[2] << " up to 1/2  " << shades[3] << " up to 3/4  " << shades[4]
        << " more\n";
    out << "blocks holding overflow" << (colour ? " (red)" : "") << ": ";
    if (overflow_runs.empty()) out << "none";
    for (std::size_t i = 0; i < overflow_runs.size(); ++i) {
        out << (i ? ", " : "") << overflow_runs[i].first;
        if (overflow_runs[i].second != overflow_runs[i].first)
            out << '-' << overflow_runs[i].second;
    }
    out << "\n\n";
}

// Quotes are replaced as well, so the result fits in element text and in a quoted attribute alike.
// Tabs, line ends and other control characters become a question mark, and a two-byte UTF-8 letter
// becomes two of them.
std::string xml_text(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Only ASCII text is certain to be well-formed; other bytes become a mark.
            out += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
        }
    }
    return out;
}

// From near white (empty) to deep blue (full), by the share of live slots.
std::string fill_colour(double t) {
    // Adding 0.5 makes the cast round to the nearest value, as no channel is negative. For t = 0.5
    // the channels are 126, 146 and 176, giving #7e92b0.
    auto mix = [t](int from, int to) { return static_cast<int>(from + (to - from) * t + 0.5); };
    // Room for the mark, six digits and the NUL; t has to stay within 0 to 1 so that each channel
    // takes two digits.
    char c[8];
    std::snprintf(c, sizeof c, "#%02x%02x%02x", mix(0xf4, 0x08), mix(0xf4, 0x30), mix(0xf4, 0x6b));
    return c;
}

// Walks longer than this share the last bar of the histogram.
constexpr std::int32_t histogram_bars = 32;

// Used for the outlines in the map and for the sample in the legend, so that the two agree.
constexpr const char *overflow_colour = "#d62728";

std::string blocks_past(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " block" : " blocks");
}

// A whole of 0, as for the overflow share of a file without live records, gives 0.00% instead of a
// division by zero.
std::string percent(std::int64_t part, std::int64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", whole ? 100.0 * part / whole : 0.0);
    return text;
}

// The histogram's scale: logarithmic, so that a bar of a few records beside one of thousands
// still shows.
class count_scale {
  public:
    // tallest has to be at least 1: log1p(0) is 0, and height() divides by top_.
    count_scale(std::int64_t tallest, int height) : top_(std::log1p(double(tallest))), h_(height) {}
    int height(std::int64_t count) const {
        if (count == 0) return 0;
        // With a tallest count of 999 and a height of 120, a count of 9 gets 120 * log(10) /
        // log(1000) = 40 and 999 gets the full 120. A count that is not 0 never gets less than 2.
        return std::max(2, static_cast<int>(h_ * std::log1p(double(count)) / top_ + 0.5));
    }

  private:
    double top_;
    int h_;
};

// Every position is worked out before the first line is written, because the root element already
// needs the full width and height. y grows downwards, so the parts are stacked by adding to the
// top of the one before.
void write_svg(std::ostream &out, const vorn::File &f, const index_picture &p) {
    const int cell = 10, margin = 20, axis = 48, bar_width = 18, bar_height = 120;
    const int kpb = f.keys_per_block();
    // A file of fewer than 64 blocks gets a map only as wide as its blocks.
    int columns = std::min<int>(cells_per_row, f.hash_blocks());
    // Rounds up, so 64 blocks take one row and 65 take two.
    int rows = (f.hash_blocks() + cells_per_row - 1) / cells_per_row;
    std::vector<std::int64_t> bars(histogram_bars, 0);
    std::int64_t live = 0, overflow = 0;
    std::int32_t longest = 0;
    // Walks of 31 and of 40 both go into bar 31, while longest keeps the true length for the
    // figures under the title.
    for (auto [walk, count] : p.walks) {
        bars[static_cast<std::size_t>(std::min(walk, histogram_bars - 1))] += count;
        live += count;
        if (walk > 0) overflow += count;
        longest = std::max(longest, walk);
    }
    // The 1 stands in when there are no live records, which keeps count_scale from dividing by
    // zero and gives the axis a tick at 1.
    std::int64_t tallest = std::max<std::int64_t>(1, *std::max_element(bars.begin(), bars.end()));
    const count_scale scale(tallest, bar_height);
    const int left = margin + axis;          // the map and the histogram start here
    const int map_top = margin + 56;         // below the title, the figures and the column axis
    const int legend_top = map_top + rows * cell + 16;
    const int histogram_top = legend_top + 60;
    const int base = histogram_top + bar_height; // the histogram's zero line
    // The 32 bars need 576, so a small file gives 68 + 576 + 20 = 664; a map of 64 columns needs
    // 640 and gives 728.
    int width = left + std::max({columns * cell, histogram_bars * bar_width, 560}) + margin;
    // The space under the zero line holds the bar numbers at 12 and the caption at 28.
    int height = base + 48;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
        << height << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<title>" << xml_text(f.path()) << ": index of " << f.hash_blocks()
        << " hash blocks</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<text x=\"" << margin << "\" y=\"" << margin << "\" font-size=\"13\">"
        << xml_text(f.name()) << " (" << xml_text(f.path()) << "): " << f.hash_blocks()
        << (f.hash_blocks() == 1 ? " hash block" : " hash blocks") << " of " << kpb
        << " slots</text>\n"
        << "<text id=\"figures\" x=\"" << margin << "\" y=\"" << margin + 18 << "\">" << live
        << " live of " << f.capacity() << " slots (" << percent(live, f.capacity())
        << " full); " << overflow << " outside their home block ("
        << percent(overflow, live) << "); longest walk " << blocks_past(longest)
        << "</text>\n";

    // The map, its block numbers on the axes: the first block of each row at the left, the
    // column's offset above.
    out << "<g id=\"block-axis\" fill=\"#444444\" font-size=\"9\">\n";
    // A label on each eighth column: the row's number plus the column's offset is the block, so
    // row 128 under +16 is block 144.
    for (int c = 0; c < columns; c += 8)
        out << "<text x=\"" << left + c * cell << "\" y=\"" << map_top - 4 << "\">+" << c
            << "</text>\n";
    for (int r = 0; r < rows; ++r)
        out << "<text x=\"" << left - 4 << "\" y=\"" << map_top + r * cell + cell - 1
            << "\" text-anchor=\"end\">" << r * cells_per_row << "</text>\n";
    out << "</g>\n<g id=\"blocks\">\n";
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        const auto &bf = p.blocks[b];
        // Block 130 is in column 2 of row 2, so its cell is at x = 68 + 20 = 88 and y = 76 + 20 =
        // 96.
        int x = left + static_cast<int>(b % cells_per_row) * cell;
        int y = map_top + static_cast<int>(b / cells_per_row) * cell;
        // The white outline of a block without overflow separates it from its neighbours. The
        // title inside the rect is what viewers show as a tooltip.
        out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell << "\" height=\""
            << cell << "\" fill=\"" << fill_colour(static_cast<double>(bf.live) / kpb)
            << "\" stroke=\"" << (bf.overflow ? overflow_colour : "#ffffff") << "\"><title>block "
            << b << ": " << bf.live << " of " << kpb << " live, " << bf.overflow
            << " overflow</title></rect>\n";
    }
    out << "</g>\n";

    // The legend: the shade per live slots, and the outline of a block holding overflow.
    out << "<g id=\"legend\">\n<text x=\"" << margin << "\" y=\"" << legend_top + 9
        << "\">live slots of a block:</text>\n";
    // The samples sit at exact quarters, but the map's colour runs smoothly with the share of live
    // slots, unlike the five steps of the terminal. The last label also gives the number of slots,
    // such as "all 10".
    static const char *const shares[] = {"none", "1/4", "1/2", "3/4", "all"};
    int x = margin + 130;
    for (int i = 0; i < 5; ++i, x += 62)
        out << "<rect x=\"" << x << "\" y=\"" << legend_top << "\" width=\"" << cell
            << "\" height=\"" << cell << "\" fill=\"" << fill_colour(i / 4.0)
            << "\" stroke=\"#999999\"/>\n<text x=\"" << x + cell + 4 << "\" y=\""
            << legend_top + 9 << "\">" << shares[i] << (i == 4 ? " " + std::to_string(kpb) : "")
            << "</text>\n";
    out << "<rect x=\"" << margin + 130 << "\" y=\"" << legend_top + 18 << "\" width=\"" << cell
        << "\" height=\"" << cell << "\" fill=\"" << fill_colour(0.5) << "\" stroke=\""
        << overflow_colour << "\"/>\n<text x=\"" << margin + 130 + cell + 4 << "\" y=\""
        << legend_top + 27 << "\">red outline: holds records from other home blocks "
        << "(overflow)</text>\n</g>\n";

    // The histogram, with its counts on the axis and above each bar.
    out << "<text x=\"" << margin << "\" y=\"" << histogram_top - 14
        << "\">live records by blocks past their home block (logarithmic scale; last bar: "
        << histogram_bars - 1 << " or more)</text>\n<g id=\"count-axis\" fill=\"#444444\" "
        << "font-size=\"9\">\n<line x1=\"" << left - 2 << "\" y1=\"" << histogram_top
        << "\" x2=\"" << left - 2 << "\" y2=\"" << base << "\" stroke=\"#444444\"/>\n";
    // 0, the powers of ten up to the tallest count, then that count itself if it is at least twice
    // the last power, so that the two labels do not crowd: 350 gives 0, 1, 10, 100, 350, but 150
    // stops at 100.
    std::vector<std::int64_t> ticks = {0};
    for (std::int64_t t = 1; t <= tallest; t *= 10)
        ticks.push_back(t);
    if (tallest >= 2 * ticks.back()) ticks.push_back(tallest);
    for (std::int64_t t : ticks)
        out << "<text x=\"" << left - 6 << "\" y=\"" << base - scale.height(t) + 3
            << "\" text-anchor=\"end\">" << t << "</text>\n";
    out << "</g>\n<g id=\"histogram\">\n";
    // An empty bar still gets its number below and a rect of height 0, but no count above.
    for (std::size_t i = 0; i < bars.size(); ++i) {
        int h = scale.height(bars[i]);
        int bx = left + static_cast<int>(i) * bar_width;
        out << "<rect x=\"" << bx << "\" y=\"" << base - h << "\" width=\"" << bar_width - 2
            << "\" height=\"" << h << "\" fill=\"#1f77b4\"><title>"
            << blocks_past(static_cast<std::int64_t>(i)) << (i + 1 == bars.size() ? " or more" : "")
            << " past home: " << bars[i] << (bars[i] == 1 ? " record" : " records")
            << "</title></rect>\n";
        if (bars[i])
            out << "<text x=\"" << bx + (bar_width - 2) / 2 << "\" y=\"" << base - h - 3
                << "\" font-size=\"9\" text-anchor=\"middle\">" << bars[i] << "</text>\n";
        out << "<text x=\"" << bx + (bar_width - 2) / 2 << "\" y=\"" << base + 12
            << "\" font-size=\"9\" text-anchor=\"middle\">" << i << "</text>\n";
    }
    out << "</g>\n<text x=\"" << left << "\" y=\"" << base + 28
        << "\">blocks past home</text>\n</svg>\n";
}

} // namespace

void add_map(CLI::App &app) {
    struct options {
        std::string file, svg;
    };
    // The callback runs during parsing, after this function has returned; its copy of the shared
    // pointer keeps the options alive until then.
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("map", "draw a keyed file's index, on the terminal or as SVG");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("--svg", o->svg, "write an SVG image there instead ('-': standard output)");
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        // The records are read in full before the output is set up, so an error thrown while
        // reading them comes before anything is written.
        index_picture p = picture(f);
        text_output out(o->svg.empty() ? "-" : o->svg, f.path());
        // The file's statistics follow the picture only on this path; the SVG carries its own
        // figures. Colour codes are written only to a terminal.
        if (o->svg.empty()) {
            write_terminal(out.stream(), f, p, out.is_terminal());
            write_info_text(out.stream(), f, f.stats());
        } else {
            write_svg(out.stream(), f, p);
        }
        out.finish();
    });
}

} // namespace vorntool
