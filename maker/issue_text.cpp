// The new issue on its way to disk: line ends, the CRC and the writes.
#include "maker/issue_text.h"

#include <cerrno>
#include <cstring>
#include <utility>

void issue_text::write(const char* data, std::size_t count) {
    const char* end = data + count;
    while (data < end) {
        const void* nl = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
        if (nl == nullptr) {
            chunk.append(data, end);
            break;
        }
        const char* at = static_cast<const char*>(nl);
        chunk.append(data, at);
        chunk.append("\r\n", 2);
        data = at + 1;
    }
    grew();
}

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
