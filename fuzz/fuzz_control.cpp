// Feeds arbitrary control files to the control-file reader: the keyword lines, the
// "data" and "files" blocks and the completion of the settings, without creating any
// directory. Whatever the input: no crash, and a reader that returns leaves settings
// that every later step can use. The ends of the run for a file without "make" or
// "outfile" are intercepted instead of ending the process.
#include "fuzz/fuzz_support.h"
#include "maker/control.h"
#include "maker/frame.h"
#include "maker/lines.h"
#include "maker/maker.h"
#include "maker/seams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace maker; // the tests speak in the maker's names

namespace {

using fuzz_support::check;
using fuzz_support::fuzz_fatal;

struct scratch {
    fuzz_support::scratch_dir dir{"fuzz-control"};
    std::string path = dir.at("brindle.ctl");
};

bool good_dir(const opt_text& dir) {
    if (!dir || dir->empty() || (*dir)[0] != '/' || dir->back() != '/') {
        return false;
    }
    return dir->size() == 1 || (*dir)[dir->size() - 2] != '/';
}

void check_settings() {
    for (const opt_text* dir : {&settings.outpath, &settings.master, &settings.update,
                                &settings.mailfiles, &settings.uploads, &settings.badfiles}) {
        check(good_dir(*dir));
    }
    check(settings.outfile && !settings.outfile->empty() &&
          settings.outfile->find('/') == std::string::npos);
    check(settings.make_type >= make_hub && settings.make_type <= make_composite);
    check(!settings.baudrates.empty() && settings.baudrates.size() <= 20);
    check(settings.process_day >= -1 && settings.process_day <= 6);
    check(settings.publish_day >= -1 && settings.publish_day <= 6);
    for (const segment_entry& entry : settings.segments) {
        check(entry.type >= level_point && entry.type <= level_zone && !entry.file.empty() &&
              entry.number != -1);
    }
    for (const std::string& line : settings.data_lines.items) {
        for (char c : line) {
            check(static_cast<unsigned char>(c) > 0x20);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scratch files;
    fuzz_support::write_all(files.path, data, size);

    reset_process_state();
    run.screen_level = -1000; // nothing on the screen
    run.control_file = files.path;
    test_seams::fatal_hook = fuzz_support::throwing_fatal_hook;
    try {
        handle_file(run.control_file, control_line);
        complete_settings(false);
        check_settings();
    } catch (const fuzz_fatal& fatal) {
        check(fatal.code == 6 || fatal.code == 9 || fatal.code == 97);
    }
    release_settings();
    release_settings();
    return 0;
}
