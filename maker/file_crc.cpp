/*
 * Maps a file and computes its CRC-32 from the mapping, at once through file_crc32 or in advance
 * through file_crc_ahead. Both ways end in crc32_of_bytes, which splits large input and joins the
 * partial sums in file order. start() leaves a joinable helper only when a sum is under way, and
 * take() relies on that to choose between collecting it and calling file_crc32.
 */
#include "maker/file_crc.h"

#include "archive/crc32.h"
#include "platform/parallel_split.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace maker {

namespace {

// Maps the file open on fd (its size taken from it) into map; false (errno set) when it
// cannot. An empty file is mapped by nothing and has size 0.
bool map_whole(int fd, const std::string& path, platform::mapped_file& map, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return size == 0 || map.map(fd, static_cast<std::size_t>(size), path.c_str());
}

} // namespace

std::uint32_t crc32_of_bytes(const char* bytes, std::size_t size) {
    constexpr std::size_t piece = std::size_t(4) << 20;
    // One to eight pieces, none under 4 MiB unless it is the only one: 10 MiB gives two of 5 MiB,
    // 7 MiB stays whole.
    const std::size_t pieces = std::min<std::size_t>(8, std::max<std::size_t>(1, size / piece));
    const std::size_t step = size / pieces;
    std::vector<std::uint32_t> crcs(pieces, 0);
    platform::parallel_split(pieces, [&](std::size_t k) {
        const std::size_t from = k * step;
        // The last piece also takes the remainder of the division, so no byte is dropped.
        const std::size_t length = k + 1 == pieces ? size - from : step;
        crcs[k] = archive_io::crc32_final(
            archive_io::crc32_update(archive_io::crc32_start, bytes + from, length));
    });
    std::uint32_t crc = crcs[0];
    for (std::size_t k = 1; k < pieces; ++k) {
        crc = archive_io::crc32_combine(crc, crcs[k], k + 1 == pieces ? size - k * step : step);
    }
    return crc;
}

bool file_crc32(const std::string& path, std::uint32_t& crc, std::uint64_t& size) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    platform::mapped_file map;
    bool ok = map_whole(fd, path, map, size);
    crc = 0;
    if (ok && size > 0) {
        crc = crc32_of_bytes(map.data(), map.size());
        // Checked only after the reading, since the mapping can be lost during it and the sum is
        // then worthless.
        if (map.lost()) {
            errno = EIO;
            ok = false;
        }
    }
    // Closing may overwrite errno, which the caller reads on failure.
    int saved = errno;
    platform::sys_close(fd);
    errno = saved;
    return ok;
}

file_crc_ahead::~file_crc_ahead() {
    reset();
}

void file_crc_ahead::reset() {
    // The helper reads map_ and writes crc_, so it must end before either is cleared.
    if (helper_.joinable()) {
        helper_.join();
    }
    map_.reset();
    path_.clear();
    crc_ = 0;
}

void file_crc_ahead::start(const std::string& path) {
    reset();
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return; // take() meets the same error again and reports it
    }
    path_ = path;
    std::uint64_t size = 0;
    const bool mapped = map_whole(fd, path_, map_, size) && size > 0;
    platform::sys_close(fd); // the mapping stays
    if (!mapped) {
        reset();
        return;
    }
    try {
        helper_ = std::thread([this] { crc_ = crc32_of_bytes(map_.data(), map_.size()); });
    } catch (const std::system_error&) {
        reset();
    }
}

bool file_crc_ahead::take(const std::string& path, std::uint32_t& crc, std::uint64_t& size) {
    if (!helper_.joinable() || path != path_) {
        reset();
        return file_crc32(path, crc, size);
    }
    helper_.join();
    // Result and state are taken before reset() clears them.
    const bool lost = map_.lost();
    crc = crc_;
    size = map_.size();
    reset();
    if (lost) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace maker
