/*
 * Connects the --layout option with the record layouts: it declares the option, loads the layout
 * named, decodes records by it and prints their fields. Exceptions from loading and decoding
 * become the command's own failures here.
 */
#include "vorntool/layout_option.h"

#include "vorntool/failure.h"

#include <iostream>

namespace vorntool {

CLI::Option *add_layout_option(CLI::App *cmd, std::string &spec) {
    return cmd->add_option("--layout", spec,
                           "the record layout: 'course' (the demonstration's course record) or "
                           "a layout file, one field a line: NAME TYPE [SIZE]");
}

void add_field_view_option(CLI::App *cmd, std::string &spec, const std::string &shown,
                           std::initializer_list<const char *> others) {
    auto *o = cmd->add_option("--layout", spec,
                              "the fields by name, " + shown +
                                  ", by this record layout ('course' or a layout file)");
    // CLI11 looks these options up by name, so they must have been added to the command before
    // this call.
    for (const char *other : others)
        o->excludes(other);
}

// An empty spec means the option was not given, and the caller then shows the record in another
// form.
std::optional<records::layout> load_field_view(const std::string &spec, int record_size) {
    if (spec.empty()) return std::nullopt;
    return load_layout(spec, record_size);
}

records::layout load_layout(const std::string &spec, int record_size) {
    try {
        return records::layout::load(spec, record_size);
    } catch (const std::runtime_error &e) {
        fail_trouble(spec, e.what());
    }
}

void decode_or_fail(const records::layout &l, const std::string &file, std::int32_t recno,
                    std::string_view data, std::vector<records::value> &values) {
    try {
        // Irregular fields only bring one warning each on standard error, and the caller goes on
        // with values; a record_error ends the command.
        if (!records::decode_record(l, data, values))
            for (const std::string &why : records::irregular_fields(l, data))
                std::cerr << failure_line(file, "record " + std::to_string(recno) + ": " + why);
    } catch (const records::record_error &e) {
        fail_trouble(file, "record " + std::to_string(recno) + ": " + e.what());
    }
}

// Expects values in column order, at least one per column. The separator stands between fields
// only, so the caller ends the line.
std::string named_fields(const records::layout &l, const std::vector<records::value> &values,
                         char separator) {
    std::string out;
    const auto &columns = l.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += separator;
        out += columns[i].name;
        out += '=';
        records::append_text_form(out, columns[i], values[i]);
    }
    return out;
}

} // namespace vorntool
