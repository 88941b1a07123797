// fenwold: prints the CRC-16 that the header line of a nodelist file must carry.
#include "nodelist/crc16.h"

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Fenwold 1.0 -- Nodelist CRC Check Utility\n"
                   "\n"
                   "Usage: fenwold nodelist-file\n"
                   "\n"
                   "Fenwold calculates the real crc16 that is expected\n"
                   "for a given file. This is useful when editing or\n"
                   "creating nodelists manually.\n",
                   stderr);
        return 1;
    }
    std::uint16_t crc = 0;
    if (nodelist::crc16_file(argv[1], &crc) != 0) {
        return 1;
    }
    std::printf("crc16=%0d\n", static_cast<int>(crc));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
