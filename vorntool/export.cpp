// vorn export FILE --layout L [--format csv|jsonl|sqlite] [--output OUT] [--table NAME]
//                  [--sorted] [--replace]
#include "records/cp437_text.h"
#include "records/csv.h"
#include "records/jsonl.h"
#include "records/sqlite_export.h"
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/layout_option.h"
#include "vorntool/readable_records.h"
#include "vorntool/sorted_records.h"
#include "vorntool/text_output.h"
#include "vorntool/work_file.h"

#include "vorn/file.h"

#include <cerrno>
#include <unistd.h>

namespace vorntool {

namespace {

// An empty table stands for the keyed file's base name. The output "-" is standard output for the
// text formats and is refused for sqlite.
struct export_options {
    std::string file, layout, format = "csv", output = "-", table;
    bool sorted = false, replace = false;
};

// Every live record in the order asked for, with its key as UTF-8 and its values by the layout,
// to each(recno, key, values).
template <class Each>
void each_decoded(const vorn::File &f, readable_records &scan, const records::layout &l,
                  bool sorted, Each &&each) {
    // Both buffers are reused from record to record, so `each` must use or copy what it gets
    // before it returns.
    std::vector<records::value> values;
    std::string key;
    auto one = [&](const vorn::record_ref &r) {
        decode_or_fail(l, f.path(), r.number, r.data, values);
        key.clear();
        records::append_cp437_as_utf8(key, r.key);
        each(r.number, key, values);
    };
    if (sorted)
        for_each_sorted(f, scan, one);
    else
        scan.scan(one);
}

// The table's default name: the keyed file's name without directory and extension.
std::string base_name(const std::string &path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is taken.
    std::string base = path.substr(path.find_last_of('/') + 1);
    auto dot = base.find_last_of('.');
    // "/data/COURSES.DAT" gives "COURSES" and "a.b.dat" gives "a.b"; a name whose only dot is its
    // first character, such as ".dat", stays whole.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void export_text(const vorn::File &f, readable_records &scan, const records::layout &l,
                 const export_options &o) {
    text_output out(o.output, f.path());
    const bool csv = o.format == "csv";
    // Records are gathered in one string and go out in large pieces.
    std::string text;
    // The header joins the gathered text, so a file without live records still exports it as CSV;
    // JSON Lines has no header.
    if (csv) records::append_csv_header(text, l);
    each_decoded(
        f, scan, l, o.sorted,
        [&](std::int32_t, const std::string &key, const std::vector<records::value> &values) {
            if (csv)
                records::append_csv_record(text, key, l, values);
            else
                records::append_jsonl_record(text, key, l, values);
            // Tested after a whole record has been appended, so a piece may run past the threshold
            // but does not end inside a record.
            if (text.size() >= gathered_output) {
                out.write(text);
                text.clear();
            }
        });
    // Whatever stayed below the threshold after the last record.
    out.write(text);
    out.finish();
}

// A database file the export made is removed unless the export completes.
class new_database {
  public:
    // Only ENOENT shows that the path was free; when access() fails for another reason the file is
    // not taken for a new one and is left in place. path_ is declared before made_, so it is
    // already filled when made_ is worked out from it.
    explicit new_database(std::string path)
        : path_(std::move(path)), made_(::access(path_.c_str(), F_OK) != 0 && errno == ENOENT) {}
    ~new_database() {
        if (made_) ::unlink(path_.c_str());
    }
    // A copy would unlink the path on its own destruction, even after keep() on the other object.
    new_database(const new_database &) = delete;
    new_database &operator=(const new_database &) = delete;
    void keep() { made_ = false; }

  private:
    std::string path_;
    bool made_;
};

void export_sqlite(const vorn::File &f, readable_records &scan, const records::layout &l,
                   const export_options &o) {
    if (o.output == "-") fail_trouble("", "--format sqlite needs --output DATABASE");
    refuse_output_onto_input(o.output, f.path());
    // Must come before the database is opened, which may create the file and so hide that it was
    // not there. Being declared outside the try block, it also outlives db, so the database object
    // is gone before its file is unlinked.
    new_database guard(o.output);
    try {
        records::sqlite_export db(o.output, o.table.empty() ? base_name(f.path()) : o.table, l,
                                  o.replace);
        each_decoded(
            f, scan, l, o.sorted,
            [&](std::int32_t recno, const std::string &key,
                const std::vector<records::value> &values) { db.add(recno, key, values); });
        db.finish();
    } catch (const records::table_exists &e) {
        // A table that is there already is a plain "no" with exit status 1, while the other
        // database errors end with status 2.
        fail_no(o.output, e.what());
    } catch (const records::sqlite_error &e) {
        fail_trouble(o.output, e.what());
    }
    // Reached only once db.finish() has returned; an exception on the way leaves the guard set to
    // remove a new file.
    guard.keep();
}

} // namespace

void add_export(CLI::App &app) {
    // Shared with the callback, which runs after this function has returned; the options
    // registered below also write into it.
    auto o = std::make_shared<export_options>();
    auto *cmd = app.add_subcommand(
        "export", "write every live record by a record layout as CSV, JSON Lines or SQLite");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    add_layout_option(cmd, o->layout)->required();
    cmd->add_option("--format", o->format, "csv (default), jsonl or sqlite")
        ->check(CLI::IsMember({"csv", "jsonl", "sqlite"}));
    cmd->add_option("--output", o->output,
                    "where to write (default and '-': standard output; for sqlite the database "
                    "file, made when it does not exist)");
    cmd->add_option("--table", o->table, "sqlite: the table (default: the file's base name)");
    cmd->add_flag("--sorted", o->sorted, "in key order instead of record-number order");
    cmd->add_flag("--replace", o->replace, "sqlite: replace a table of that name");
    cmd->callback([o] {
        // Refused before the keyed file is opened, so that a flag without effect is not silently
        // ignored.
        if (o->format != "sqlite" && (!o->table.empty() || o->replace))
            fail_trouble("", "--table and --replace are for --format sqlite");
        auto f = vorn::File::open(keyed_path(o->file), vorn::open_mode::read_only);
        // The layout is loaded for this file's record size, which is why the file is opened first.
        records::layout l = load_layout(o->layout, f.record_size());
        readable_records scan(f);
        if (o->format == "sqlite")
            export_sqlite(f, scan, l, *o);
        else
            export_text(f, scan, l, *o);
        // Runs last for every format, when the output has already been finished.
        scan.finish();
    });
}

} // namespace vorntool
