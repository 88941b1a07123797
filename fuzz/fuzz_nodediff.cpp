// Fuzz target for the nodediff writer: the input is split into an old and a new file,
// the nodediff between them is made and replayed against the old file's lines, and the
// result must be exactly the new file's lines. Any broken rule of the format aborts.
//
// Input: two bytes (little endian) choose where the old file ends in the rest.
#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "nodelist/tests/nodediff_replay.h"
#include "platform/text_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The nodediff goes through the real CR LF writer into a file held in memory.
int output_fd() {
    static int fd = memfd_create("nodediff", 0);
    return fd;
}

std::string written_nodediff(const nodelist::change_list& changes,
                             const nodelist::diff_pair& inputs) {
    int fd = output_fd();
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    platform::text_file out;
    if (!out.attach(dup(fd), platform::text_mode::write_crlf, "nodediff")) {
        std::abort();
    }
    nodelist::write_nodediff(changes, inputs, out);
    if (out.close() != 0) {
        std::abort();
    }
    std::string bytes;
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got < 0) {
            std::abort();
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    std::size_t rest = size - 2;
    std::size_t split = (static_cast<std::size_t>(data[0]) | (data[1] << 8)) % (rest + 1);
    std::string_view old_bytes(reinterpret_cast<const char*>(data) + 2, split);
    std::string_view new_bytes(reinterpret_cast<const char*>(data) + 2 + split, rest - split);

    nodelist::diff_pair inputs;
    inputs[0].name = "old";
    inputs[1].name = "new";
    nodelist::set_input_text(inputs[0], old_bytes);
    nodelist::set_input_text(inputs[1], new_bytes);
    nodelist::split_inputs(inputs);
    nodelist::change_list changes = nodelist::compare_inputs(inputs);

    std::vector<std::string> old_lines = nodediff_check::text_lines(old_bytes);
    std::vector<std::string> new_lines = nodediff_check::text_lines(new_bytes);
    if (changes.empty()) {
        if (old_lines != new_lines) {
            std::fprintf(stderr, "no change runs for different files\n");
            std::abort();
        }
    } else {
        std::string nodediff = written_nodediff(changes, inputs);
        nodediff_check::replay_result r = nodediff_check::replay(nodediff, old_lines);
        if (!r.ok) {
            std::fprintf(stderr, "nodediff breaks the format: %s\n", r.error.c_str());
            std::abort();
        }
        if (r.lines != new_lines) {
            std::fprintf(stderr, "replayed nodediff differs from the new file\n");
            std::abort();
        }
    }
    nodelist::release_changes(changes);
    nodelist::release_inputs(inputs);
    return 0;
}
