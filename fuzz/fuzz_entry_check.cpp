// Feeds arbitrary update files to the entry check. Whatever the input: no crash, the
// checked copy exists with the time given, consists of CR LF lines in which every ";E "
// line is followed by the rejected line behind "; ", the result is 1 exactly when such
// a line was written, and no temporary file is left beside the copy.
//
// The first input byte chooses the allowed baud rates (the default four, or the value
// 14400 alone), so that both outcomes of the baud-rate rule get explored.
#include "maker/core_support.h"
#include "maker/maker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct fuzz_fatal {
    int code;
};
void fatal_hook(int code) {
    throw fuzz_fatal{code};
}

struct scratch {
    std::string dir;
    std::string source;
    std::string target;
    scratch() {
        char name[] = "/tmp/fuzz-entry-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::abort();
        }
        dir = name;
        source = dir + "/NET123.012";
        target = dir + "/checked.012";
    }
    ~scratch() {
        std::remove(source.c_str());
        std::remove(target.c_str());
        rmdir(dir.c_str());
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string read_all(const std::string& path) {
    std::string text;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    check(in != nullptr);
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(in);
    return text;
}

int entries_in(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    check(d != nullptr);
    int count = 0;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            ++count;
        }
    }
    closedir(d);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scratch files;
    std::FILE* out = std::fopen(files.source.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data + 1, 1, size - 1, out);
    }
    std::fclose(out);

    reset_process_state();
    run.screen_level = -1000;
    core_seams::fatal_hook = fatal_hook;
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
    check(entries_in(files.dir) == 2);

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
