// The text dump of a keyed file: its definition and every live record, in a line-based form
// that survives being mailed and diffed (ASCII only, short lines, nothing that trailing-space
// stripping or a CR LF conversion can change).
//
//     # anything after a hash sign at the start of a line is a comment
//     format vorn-dump 2
//     name "COURSES"
//     key-length 9
//     record-size 118
//     positions 102
//     live 2
//     record 0 "C100"
//      "Introduction to C\0\0\0\0\0\0\0\x01"
//     record 7 "C101"
//     end 2
//
// A record line holds the record number and the key; the data lines after it (each a space and
// a quoted piece) spell the record's bytes without its trailing zeros, so an all-zero record has
// none. Quoted text is ASCII 32 to 126 as it stands, except \" \\ \0 (NUL) and \xHH for every
// other byte. Version 1 dumps, read as before, have no record numbers ("record "C100"").
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorntool {

struct dump_definition {
    std::string name;          // the descriptive name, 1 to 15 characters
    int key_length = 0;        // longest key, 1 to 40
    int record_size = 0;       // 2 to 512
    std::int64_t positions = 0; // record positions of the file dumped
    std::int64_t live = 0;      // records that follow
    int version = 2;            // 1: records without their numbers
};

struct dump_record {
    std::int32_t number = -1; // the record number; -1 in a version 1 dump
    std::string key;
    std::string data; // exactly record_size bytes
};

// A dump that cannot be read, with the number of the line at fault (1 for the first).
class dump_error : public std::runtime_error {
  public:
    dump_error(long line, const std::string &what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    long line() const { return line_; }

  private:
    long line_;
};

class dump_writer {
  public:
    dump_writer(std::ostream &out, const dump_definition &def); // writes the definition
    // The number is written in a version 2 dump, in which numbers must rise.
    void add(std::int32_t number, std::string_view key, std::string_view data);
    void finish(); // the end line; the count must match the definition's live

  private:
    void flush(); // the text gathered so far, to out_

    std::ostream &out_;
    int version_;
    std::int64_t live_;
    std::int64_t written_ = 0;
    std::string text_; // records not yet written, gathered into large writes
};

// Reads and checks the definition on construction, then one record per next(). Every fault is
// a dump_error: a line out of place, a bad quote or escape, a key that is empty, too long or
// holds what no slot can (a NUL, a leading byte 1), a record longer than the record size, a
// count that does not match, a layout beyond the size limit, text after the end line, a dump
// that stops before it, a record number out of order or past the positions; a byte order mark
// before the first line is passed over. Whether the file's index can hash a key is the
// engine's to say: line() names the record line for that refusal.
class dump_reader {
  public:
    explicit dump_reader(std::istream &in);
    const dump_definition &definition() const { return def_; }
    bool next(dump_record &r); // false once the end line has been read and checked
    long record_line() const { return record_line_; } // the line of the latest record

  private:
    bool next_line();
    [[noreturn]] void fault(const std::string &what) const;
    std::string_view field(std::string_view word);
    std::int64_t number(std::string_view word, std::int64_t low, std::int64_t high);
    std::string quoted(std::string_view text);
    void check_end(std::string_view rest);

    std::istream &in_;
    std::string line_;
    long line_number_ = 0;
    long record_line_ = 0;
    bool pending_ = false; // line_ holds a line not consumed yet
    bool ended_ = false;
    bool at_end_ = false;
    std::int64_t read_ = 0;
    std::int32_t last_number_ = -1;
    dump_definition def_;
};

// Quoted text of bytes, as the dump writes it (without line splitting).
std::string dump_quote(std::string_view bytes);

} // namespace vorntool
