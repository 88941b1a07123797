// Feeds arbitrary nodediffs to the applier against one fixed old nodelist. Whatever the
// input: no crash, no hang; after a failure the old nodelist and the nodediff are as they
// were and nothing exists under the new nodelist's name (nor a temporary file); after a
// success the new nodelist is in place and the other two files are kept or removed as
// asked.
//
// The first input byte chooses the form: with its low bit set the old nodelist's header
// line is put in front of the rest, so that the command stream itself gets explored;
// bit 1 asks for verbose messages, bit 2 for removal after success.
#include "applier/corvel.h"
#include "fuzz/fuzz_support.h"
#include "nodelist/crc16.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using fuzz_support::entries_in;
using fuzz_support::read_all;

struct fixture {
    std::string dir; // the scratch directory's path
    std::string old_list;
    std::string diff;
    std::string new_list;
    std::string old_bytes;
    std::string header;
};

void write_all(const std::string& path, const std::string& bytes) {
    fuzz_support::write_all(path, bytes.data(), bytes.size());
}

// Creates the scratch directory and the old nodelist on first use.
void prepare(fixture& s) {
    static fuzz_support::scratch_dir scratch("fuzz_corvel"); // goes when the fuzzer ends
    s.dir = scratch.path();
    s.old_list = s.dir + "/NODELIST.005";
    s.diff = s.dir + "/NODEDIFF.012";
    s.new_list = s.dir + "/NODELIST.012";
    std::string body = ";S Fuzz segment\r\n"
                       "Host,2401,Net_1,Town,Sysop,49-30-1,9600,CM\r\n"
                       ",1,Node_1,Town,Sysop_1,-Unpublished-,300\r\n"
                       ",2,Node_2,Town,Sysop_2,49-30-2,9600,CM,XA\r\n" +
                       std::string(",3,Long_") + std::string(300, 'x') + "\r\n" +
                       ",4,Node_4,Town,Sysop_4,-Unpublished-,300\r\n"
                       ";E End\r\n";
    std::uint16_t crc = 0;
    nodelist::crc16_block(reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size()), crc);
    char header[96];
    std::snprintf(header, sizeof header, ";A Fuzz Nodelist -- Day number 005 : %05u\r\n",
                  static_cast<unsigned>(crc));
    s.header = header;
    s.old_bytes = s.header + body;
    write_all(s.old_list, s.old_bytes);
}

fixture& setup() {
    static fixture f;
    if (f.dir.empty()) {
        prepare(f);
    }
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fixture& f = setup();
    unsigned mode = size > 0 ? data[0] : 0;
    std::string diff_bytes =
        size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    if (mode & 1) {
        diff_bytes = f.header + diff_bytes;
    }
    bool verbose = (mode & 2) != 0;
    bool remove_after = (mode & 4) != 0;
    write_all(f.diff, diff_bytes);

    bool failed = false;
    int rc = corvel::apply_nodediff(f.old_list, f.diff, f.new_list, 1700000000, remove_after,
                                    verbose, failed);
    if ((rc != 0) != failed) {
        std::abort();
    }
    if (rc != 0) {
        if (read_all(f.old_list) != f.old_bytes || read_all(f.diff) != diff_bytes ||
            access(f.new_list.c_str(), F_OK) == 0 || entries_in(f.dir) != 2) {
            std::abort();
        }
        return 0;
    }

    std::uint16_t crc = 0;
    if (nodelist::crc16_file(f.new_list.c_str(), &crc) != 0) {
        std::abort();
    }
    std::remove(f.new_list.c_str());
    if (remove_after) {
        if (access(f.old_list.c_str(), F_OK) == 0 || access(f.diff.c_str(), F_OK) == 0) {
            std::abort();
        }
        write_all(f.old_list, f.old_bytes);
    } else if (read_all(f.old_list) != f.old_bytes || read_all(f.diff) != diff_bytes) {
        std::abort();
    }
    if (entries_in(f.dir) != (remove_after ? 1 : 2)) {
        std::abort();
    }
    return 0;
}
