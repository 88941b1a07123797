// Feeds arbitrary update files to the entry check. Whatever the input: no crash, the
// checked copy exists with the time given, consists of CR LF lines in which every ";E "
// line is followed by the rejected line behind "; ", the result is 1 exactly when such
// a line was written, and no temporary file is left beside the copy.
//
// The first input byte chooses the allowed baud rates (the default four, or the value
// 14400 alone), so that both outcomes of the baud-rate rule get explored.
#include "fuzz/fuzz_support.h"
#include "maker/entry_check.h"
#include "maker/frame.h"
#include "maker/maker.h"
#include "maker/seams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace maker; // the tests speak in the maker's names

namespace {

using fuzz_support::check;
using fuzz_support::entries_in;
using fuzz_support::fuzz_fatal;
using fuzz_support::read_all;

struct scratch {
    fuzz_support::scratch_dir dir{"fuzz-entry"};
    std::string source = dir.at("NET123.012");
    std::string target = dir.at("checked.012");
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scratch files;
    fuzz_support::write_all(files.source, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);

    reset_process_state();
    run.screen_level = -1000;
    test_seams::fatal_hook = fuzz_support::throwing_fatal_hook;
    if (size > 0 && (data[0] & 1) != 0) {
        settings.baudrates = {14400};
    } else {
        settings.baudrates = {300, 1200, 2400, 9600};
    }

    int result = -1;
    try {
        result = check_file(files.source, files.target, 1000000000);
    } catch (const fuzz_fatal&) {
        std::abort(); // the source exists and is readable
    }
    check(result == 0 || result == 1);

    struct stat st {};
    check(stat(files.target.c_str(), &st) == 0 && st.st_mtime == 1000000000);
    check(entries_in(files.dir.path()) == 2);

    std::string copy = read_all(files.target);
    bool errors = false;
    bool expect_rejected = false;
    std::size_t pos = 0;
    while (pos < copy.size()) {
        std::size_t end = copy.find("\r\n", pos);
        check(end != std::string::npos);
        std::string line = copy.substr(pos, end - pos);
        check(line.find('\n') == std::string::npos);
        if (expect_rejected) {
            check(line.compare(0, 2, "; ") == 0);
            expect_rejected = false;
        } else if (line.compare(0, 3, ";E ") == 0) {
            errors = true;
            expect_rejected = true;
        }
        pos = end + 2;
    }
    check(!expect_rejected);
    check(errors == (result == 1));
    release_settings();
    return 0;
}
