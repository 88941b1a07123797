// fenwold, the nodelist CRC checker.
#pragma once

namespace fenwold {

// The whole program: prints the CRC-16 that the header line of the file named by the
// argument must carry (with -c also the one it carries). Returns the exit code: 0 when
// the CRC was printed (with -c: and the header's is the same), else 1.
int fenwold_main(int argc, char** argv);

} // namespace fenwold
