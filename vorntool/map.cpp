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
#include <cstdio>
#include <map>
#include <vector>

namespace vorntool {

namespace {

struct block_fill {
    int live = 0, overflow = 0;
};

struct index_picture {
    std::vector<block_fill> blocks;
    std::map<std::int32_t, std::int64_t> walks; // blocks past home -> live records
};

index_picture picture(const vorn::File &f) {
    index_picture p;
    p.blocks.resize(static_cast<std::size_t>(f.hash_blocks()));
    for (const vorn::record &r : f.records()) {
        std::int32_t block = r.number / f.keys_per_block();
        std::int32_t home = vorn::khash(r.key.c_str(), f.hash_blocks());
        std::int32_t walk = (block - home + f.hash_blocks()) % f.hash_blocks();
        auto &b = p.blocks[static_cast<std::size_t>(block)];
        ++b.live;
        if (walk != 0) ++b.overflow;
        ++p.walks[walk];
    }
    return p;
}

// Fill of a block in fifths: 0 empty, then up to a quarter, a half, three quarters, more.
int shade(const block_fill &b, int kpb) {
    return b.live == 0 ? 0 : 1 + std::min(3, (b.live - 1) * 4 / kpb);
}

constexpr int cells_per_row = 64;

void write_terminal(std::ostream &out, const vorn::File &f, const index_picture &p,
                    bool colour) {
    static const char *const shades[] = {"\u00b7", "\u2591", "\u2592", "\u2593", "\u2588"};
    out << f.path() << ": " << f.hash_blocks()
        << (f.hash_blocks() == 1 ? " hash block of " : " hash blocks of ") << f.keys_per_block()
        << " slots\n";
    std::vector<std::pair<std::size_t, std::size_t>> overflow_runs;
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        if (b % cells_per_row == 0) {
            char head[24];
            std::snprintf(head, sizeof head, "%8zu ", b);
            out << head;
        }
        bool over = p.blocks[b].overflow > 0;
        if (over) {
            if (!overflow_runs.empty() && overflow_runs.back().second == b - 1)
                overflow_runs.back().second = b;
            else
                overflow_runs.emplace_back(b, b);
        }
        if (over && colour) out << "\033[31m";
        out << shades[shade(p.blocks[b], f.keys_per_block())];
        if (over && colour) out << "\033[0m";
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

// From near white (empty) to deep blue (full).
std::string fill_colour(const block_fill &b, int kpb) {
    double t = static_cast<double>(b.live) / kpb;
    auto mix = [t](int from, int to) { return static_cast<int>(from + (to - from) * t + 0.5); };
    char c[8];
    std::snprintf(c, sizeof c, "#%02x%02x%02x", mix(0xf4, 0x08), mix(0xf4, 0x30), mix(0xf4, 0x6b));
    return c;
}

// Walks longer than this share the last bar of the histogram.
constexpr std::int32_t histogram_bars = 32;

void write_svg(std::ostream &out, const vorn::File &f, const index_picture &p) {
    const int cell = 10, margin = 20, bar_width = 18, bar_height = 120;
    int columns = std::min<int>(cells_per_row, f.hash_blocks());
    int rows = (f.hash_blocks() + cells_per_row - 1) / cells_per_row;
    int map_height = rows * cell;
    std::vector<std::int64_t> bars(histogram_bars, 0);
    for (auto [walk, count] : p.walks)
        bars[static_cast<std::size_t>(std::min(walk, histogram_bars - 1))] += count;
    std::int64_t tallest = std::max<std::int64_t>(1, *std::max_element(bars.begin(), bars.end()));
    int histogram_top = margin + 30 + map_height + 40;
    int width = std::max(columns * cell, histogram_bars * bar_width) + 2 * margin;
    int height = histogram_top + bar_height + 40;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
        << height << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
        << "<title>" << xml_text(f.path()) << ": index of " << f.hash_blocks()
        << " hash blocks</title>\n"
        << "<text x=\"" << margin << "\" y=\"" << margin << "\">" << xml_text(f.name()) << " ("
        << xml_text(f.path()) << "): " << f.hash_blocks() << " hash blocks of "
        << f.keys_per_block() << " slots; red outline: holds overflow</text>\n"
        << "<g id=\"blocks\">\n";
    for (std::size_t b = 0; b < p.blocks.size(); ++b) {
        const auto &bf = p.blocks[b];
        int x = margin + static_cast<int>(b % cells_per_row) * cell;
        int y = margin + 30 + static_cast<int>(b / cells_per_row) * cell;
        out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << cell << "\" height=\""
            << cell << "\" fill=\"" << fill_colour(bf, f.keys_per_block()) << "\" stroke=\""
            << (bf.overflow ? "#d62728" : "#ffffff") << "\"><title>block " << b << ": "
            << bf.live << " of " << f.keys_per_block() << " live, " << bf.overflow
            << " overflow</title></rect>\n";
    }
    out << "</g>\n<text x=\"" << margin << "\" y=\"" << histogram_top - 10
        << "\">live records by blocks past their home block (last bar: " << histogram_bars - 1
        << " or more)</text>\n<g id=\"histogram\">\n";
    for (std::size_t i = 0; i < bars.size(); ++i) {
        int h = static_cast<int>(bars[i] * bar_height / tallest);
        int x = margin + static_cast<int>(i) * bar_width;
        out << "<rect x=\"" << x << "\" y=\"" << histogram_top + bar_height - h
            << "\" width=\"" << bar_width - 2 << "\" height=\"" << h
            << "\" fill=\"#1f77b4\"><title>" << i << (i + 1 == bars.size() ? " or more" : "")
            << " blocks past home: " << bars[i] << " records</title></rect>\n"
            << "<text x=\"" << x << "\" y=\"" << histogram_top + bar_height + 14 << "\">" << i
            << "</text>\n";
    }
    out << "</g>\n</svg>\n";
}

} // namespace

void add_map(CLI::App &app) {
    struct options {
        std::string file, svg;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand("map", "draw a keyed file's index, on the terminal or as SVG");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("--svg", o->svg, "write an SVG image there instead ('-': standard output)");
    cmd->callback([o] {
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        index_picture p = picture(f);
        text_output out(o->svg.empty() ? "-" : o->svg, f.path());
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
