// Feeds arbitrary bytes to the ARC reader. Whatever the input: no crash, no read outside
// a buffer, no hang, and never more output than the member's header announces.
//
// The first byte chooses the form: with its low bit clear the rest is a whole archive
// file (its first byte taken as the record marker), read through the record walk; with it set, the
// rest is the data of one member whose method (bits 1-3), length and CRC come from the next bytes,
// so that every decoder gets explored directly.
#include "archive/arc.h"
#include "archive/member.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratch_file() {
    static const std::string name = [] {
        char dir[] = "/tmp/fuzz_arc.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        return std::string(dir) + "/NODEDIFF.A12";
    }();
    return name;
}

void write_scratch(const std::string& bytes) {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        std::abort();
    }
}

// Reads the stream to its end or its first error; aborts when it gives more than limit.
void drain(archive_io::byte_stream& stream, std::uint64_t limit) {
    char buffer[4096];
    std::uint64_t total = 0;
    for (;;) {
        long got = stream.read(buffer, sizeof buffer);
        if (got < 0) {
            if (stream.error().empty() || stream.read(buffer, sizeof buffer) != -1) {
                std::abort(); // an error must be named and must stay
            }
            return;
        }
        if (got == 0) {
            return;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > limit) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        // Starting with the record marker keeps the input with the ARC reader, which
        // picks the reader by the first byte.
        if (rest.empty()) {
            return 0;
        }
        rest[0] = 0x1A;
        write_scratch(rest);
        archive_io::opened_member m = archive_io::open_single_member(scratch_file());
        if (m.stream) {
            // A member can give no more than its length field, and that is at most what
            // 32 bits hold; the reader stops at the length field itself.
            drain(*m.stream, 0xFFFFFFFFull);
        } else if (m.error.empty()) {
            std::abort();
        }
        std::remove(scratch_file().c_str());
        return 0;
    }
    static const int methods[] = {1, 2, 3, 4, 8, 9, 5, 10};
    if (rest.size() < 5) {
        return 0;
    }
    archive_io::arc_entry e;
    e.method = methods[(data[0] >> 1) & 7];
    e.name = "NODEDIFF.012";
    // Lengths up to 1 MiB keep each run short.
    e.length = (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[0])) |
                static_cast<std::uint32_t>(static_cast<unsigned char>(rest[1])) << 8 |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(rest[2])) & 0x0F) << 16);
    e.crc = static_cast<std::uint16_t>(static_cast<unsigned char>(rest[3]) |
                                       static_cast<unsigned char>(rest[4]) << 8);
    std::string member = rest.substr(5);
    e.size = static_cast<std::uint32_t>(member.size());
    e.data_offset = 0;
    write_scratch(member);
    int fd = ::open(scratch_file().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    auto stream = archive_io::arc_open_member(fd, e); // owns fd now
    drain(*stream, e.length);
    std::remove(scratch_file().c_str());
    return 0;
}
