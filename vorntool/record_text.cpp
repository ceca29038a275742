#include "vorntool/record_text.h"

#include "vorntool/failure.h"
#include "vorntool/hex.h"

#include "vorn/format.h"

namespace vorntool {

void add_form_flags(CLI::App *cmd, record_form &form, record_form fallback) {
    form = fallback;
    auto *text = cmd->add_flag_callback(
        "--text", [&form] { form = record_form::text; }, "the record up to its first NUL");
    auto *hex = cmd->add_flag_callback(
        "--hex", [&form] { form = record_form::hex; }, "the record in lower-case hex");
    text->excludes(hex);
}

std::string shown_record(std::string_view data, record_form form) {
    switch (form) {
    case record_form::raw: return std::string(data);
    case record_form::text: return std::string(data.substr(0, data.find('\0')));
    case record_form::hex: break;
    }
    std::string out;
    out.reserve(data.size() * 2);
    for (unsigned char c : data) {
        out += hex_digits[c >> 4];
        out += hex_digits[c & 15];
    }
    return out;
}

std::string bytes_from_hex(const std::string &file, std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (high >= 0) fail_trouble(file, "hex digits come in pairs");
            continue;
        }
        int v = hex_value(c);
        if (v < 0) fail_trouble(file, std::string("\"") + c + "\" is not a hex digit");
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    if (high >= 0) fail_trouble(file, "hex digits come in pairs");
    return out;
}

void check_key(const vorn::File &f, std::string_view key) {
    if (f.key_storable(key)) return;
    fail_trouble(f.path(), std::string(vorn::error_text(vorn::code::key_too_long)) + ": \"" +
                               std::string(key) + "\"");
}

} // namespace vorntool
