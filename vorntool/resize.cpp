// vorn resize FILE --records N [--record-size R] [--key-length L]: the utility's resize
// without its screens. The same rehash (vorn/rehash.h) stores every live record into a work
// file of the new geometry beside the file, and the same replacement puts it in the place of
// the file that was opened, which is locked against writers meanwhile.
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_handle.h"
#include "vorntool/keyed_path.h"
#include "vorntool/progress.h"
#include "vorntool/work_file.h"

#include "dosio/dosio.h"
#include "vorn/file.h"
#include "vorn/format.h"
#include "vorn/rehash.h"

namespace vorntool {

void add_resize(CLI::App &app) {
    struct options {
        std::string file;
        std::int64_t records = 0;
        int record_size = 0, key_length = 0;
    };
    auto o = std::make_shared<options>();
    auto *cmd = app.add_subcommand(
        "resize", "give a keyed file a new record count, record size or key length");
    cmd->add_option("FILE", o->file, "the keyed file")->required();
    cmd->add_option("--records", o->records,
                    "records wanted; raised to fill whole hash blocks")
        ->required()
        ->check(CLI::PositiveNumber);
    cmd->add_option("--record-size", o->record_size, "new bytes per record, 2 to 512")
        ->check(CLI::Range(vorn::min_recsize, vorn::max_recsize));
    cmd->add_option("--key-length", o->key_length, "new longest key, 1 to 40")
        ->check(CLI::Range(1, vorn::max_key_length));
    cmd->callback([o] {
        const std::string path = keyed_path(o->file);
        keyed_handle old(path);
        const vorn::fildef &fd = old.header();
        const int key_length = o->key_length ? o->key_length : fd.keysize - 1;
        const int record_size = o->record_size ? o->record_size : fd.recsize;
        const vorn::geometry g = vorn::resize_layout(key_length, record_size, o->records);
        if (!g.fits()) fail_engine(path, vorn::code::bad_layout);
        if (g.keysize == fd.keysize && g.recsize == fd.recsize && g.records == fd.records)
            fail_no(path, "the file has that geometry already; nothing to resize");

        const int old_handle = old.entry().handle;
        const std::string target = vorn::replacement_target(old_handle);
        if (target.empty()) fail_trouble(path, "cannot tell which file to replace");
        dosio::work_file work = make_work_file(target);
        // The create layout of one record fewer than the whole blocks wanted is exactly the
        // resize layout; the work file starts zeroed as the utility writes it.
        const std::string name = old.name();
        vorn::File made = vorn::File::create(
            work, target, {name.empty() ? "RESIZED" : name, key_length, record_size, g.records - 1});
        const keyed_handle fresh(work.handle(), target);
        if (dosio::lock(old_handle) != 0) fail_errno(path, "cannot lock");
        // Another resize that ran while this one waited for the lock has replaced the file:
        // rehashing the old one would bring back what was changed since.
        if (!vorn::file_current(old_handle, target))
            fail_engine(path, vorn::code::file_replaced);
        progress shown("resizing " + path, 0);
        vorn::rehash_result r =
            vorn::rehash(old.entry(), fresh.entry(), [&shown](std::int32_t n) { shown.step(n); });
        if (r.rc == vorn::result::index_full) fail_engine(path, vorn::result::index_full);
        if (r.rc != vorn::result::end_of_scan) fail_engine(path, r.code);
        if (!vorn::replace_file(old_handle, work, target))
            fail_errno(target, "cannot put the resized file in place");
    });
}

} // namespace vorntool
