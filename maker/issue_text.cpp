// The new issue on its way to disk: the CRC and the writes.
#include "maker/issue_text.h"

#include <cerrno>
#include <utility>

namespace maker {

// The CRC takes the bytes in the order they reach the file, so it leaves out the first
// line (the header, whose CRC field is filled in at the end) and stops at a 0x1A just
// as a CRC of the finished file would.
void issue_text::flush() {
    crc.add(chunk.data(), chunk.size());
    if (writer != nullptr) {
        writer->write(std::move(chunk));
        chunk = writer->spare();
        chunk.reserve(chunk_size + 4096);
        return;
    }
    if (write_error == 0 && !file->write(chunk.data(), chunk.size())) {
        write_error = errno != 0 ? errno : EIO;
    }
    chunk.clear();
}

} // namespace maker
