// fenwold: prints the CRC-16 that the header line of a nodelist file must carry.
#include "tools/fenwold/fenwold.h"

int main(int argc, char** argv) {
    return fenwold::fenwold_main(argc, argv);
}
