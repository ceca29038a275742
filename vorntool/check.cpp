// vorn check FILE: every problem the file checker finds, one a line; status 1 when there is one.
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/keyed_path.h"
#include "vorntool/text_output.h"

#include "dosio/dosio.h"
#include "vorn/vorn.h"


namespace vorntool {

void add_check(CLI::App &app) {
    auto file = std::make_shared<std::string>();
    auto *cmd = app.add_subcommand(
        "check", "list every problem of a keyed file's header and index (status 1 if any)");
    cmd->add_option("FILE", *file, "the keyed file")->required();
    cmd->callback([file] {
        std::string path = keyed_path(*file);
        // The checker reads files that the engine refuses to open, so only a file that cannot
        // be read at all is trouble (also one that is no regular file, which would never end);
        // everything else is a problem it lists.
        const int h = dosio::open_readonly(path.c_str());
        if (h < 0) fail_errno(path, "cannot open");
        dosio::close(h);
        auto problems = vorn::check_file(path.c_str());
        text_output out("-");
        for (const auto &p : problems)
            out.stream() << p << '\n';
        out.finish();
        if (!problems.empty()) fail_no(path, "the checker found problems");
    });
}

} // namespace vorntool
