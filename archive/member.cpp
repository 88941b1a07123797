// Choosing the reader for an archive by its first bytes, and the libarchive reader for
// ZIP, 7z and gzip.
#include "archive/member.h"

#include "archive/arc.h"
#include "archive/crc32.h"
#include "archive/libarchive_loader.h"
#include "platform/little_endian.h"
#include "platform/read_at.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace archive_io {

namespace {

// Opens an archive that must hold one member and hands back its name and a stream of its decoded
// bytes. The first bytes of the file choose the route: ARC goes to the decoder in arc.h,
// everything else through libarchive, whose function table is loaded first and shared by every
// reader here. Each libarchive reader sits in a handle that owns its own descriptor and serves the
// library's read, skip and seek callbacks from one position. Opening errors end up in the
// opened_member, while errors met during decoding come out of the stream's read().
#define NLT_LIBARCHIVE_FUNCTIONS(F)                                                                \
    F(archive_read_new)                                                                            \
    F(archive_read_free)                                                                           \
    F(archive_error_string)                                                                        \
    F(archive_errno)                                                                               \
    F(archive_read_data)                                                                           \
    F(archive_read_support_filter_gzip)                                                            \
    F(archive_read_support_format_raw)                                                             \
    F(archive_read_support_format_zip)                                                             \
    F(archive_read_support_format_7zip)                                                            \
    F(archive_read_open2)                                                                          \
    F(archive_read_set_seek_callback)                                                              \
    F(archive_set_error)                                                                           \
    F(archive_read_next_header)                                                                    \
    F(archive_entry_pathname)                                                                      \
    F(archive_entry_filetype)

// The library's functions that the readers call.
struct libarchive_api {
    // One pointer for each name in the list above, typed from the declaration in the libarchive
    // headers. decltype does not evaluate its operand, so the program needs no link-time reference
    // to the library. A function called through the table has to be in the list.
    NLT_LIBARCHIVE_FUNCTIONS(NLT_LIBARCHIVE_MEMBER)
    bool look_up(void* library, std::string& error) {
        // Expands to one lookup per name and returns false at the first one that the library
        // lacks, with error naming it.
        NLT_LIBARCHIVE_FUNCTIONS(NLT_LIBARCHIVE_LOOKUP)
        return true;
    }
};

// Set once libarchive is loaded; every libarchive reader below is made after that.
const libarchive_api* libarchive = nullptr;

// Reads errno, so it has to be called before anything that may change it, such as closing the
// file.
std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Owns one libarchive reader and the file it reads. libarchive is handed the file's bytes
// from here rather than reading the file itself, so that its reads go through the same
// system calls as every other read of the programs.
struct reader_handle {
    struct ::archive* a = nullptr;
    int fd = -1;
    // Taken from fstat when the file is opened; it limits skips and is the base for seeks from the
    // end.
    std::uint64_t size = 0;
    std::uint64_t pos = 0;   // where the next read starts
    int read_errno = 0;      // set when a read failed: the system's fault, not the archive's
    // libarchive gets a pointer into this buffer, so it is sized once, before the reader is
    // opened, and must not be resized while the reader is in use.
    std::vector<char> block; // what the last read delivered
    // Goes through the shared function table, so that must be loaded before a handle is made.
    reader_handle() : a(libarchive->archive_read_new()) {}
    ~reader_handle() {
        if (a != nullptr) {
            // Freed before the descriptor is closed: freeing also closes the reader, which calls
            // back with this handle, so the handle must still be whole.
            libarchive->archive_read_free(a);
        }
        if (fd >= 0) {
            platform::sys_close(fd);
        }
    }
    // A copy would free the reader and close the descriptor twice. libarchive also keeps the
    // handle's address as its callback data, so the handle must stay where it is; it is passed
    // around by unique_ptr for that reason.
    reader_handle(const reader_handle&) = delete;
    reader_handle& operator=(const reader_handle&) = delete;
};

// The library's read callback: fills the block from pos and lends it out until the next call. A
// return of 0 tells libarchive that the file has ended.
la_ssize_t read_block(struct ::archive* a, void* data, const void** out) {
    auto* h = static_cast<reader_handle*>(data);
    const ssize_t got = platform::retry_interrupted([&] {
        return platform::sys_pread(h->fd, h->block.data(), h->block.size(),
                                   static_cast<off_t>(h->pos));
    });
    if (got < 0) {
        // Saved before the library is called, and kept so that archive_message and system_failed
        // can tell a failed read from bad contents even if the library later reports something
        // else.
        h->read_errno = errno;
        libarchive->archive_set_error(a, errno, "read error: %s", std::strerror(errno));
        return ARCHIVE_FATAL;
    }
    // Advances by what was delivered, not by the block size, so a short read leaves no gap.
    h->pos += static_cast<std::uint64_t>(got);
    *out = h->block.data();
    return got;
}

// The library's skip callback: moves pos without reading and returns the distance really moved,
// which may be less than asked. With size 100, pos 90 and a request of 30, it moves 10 and returns
// 10.
la_int64_t skip_bytes(struct ::archive*, void* data, la_int64_t request) {
    auto* h = static_cast<reader_handle*>(data);
    // A seek may have put pos beyond the end; the unsigned subtraction would then wrap to a huge
    // distance.
    std::uint64_t left = h->pos < h->size ? h->size - h->pos : 0;
    std::uint64_t step = request > 0 ? static_cast<std::uint64_t>(request) : 0;
    if (step > left) {
        step = left;
    }
    h->pos += step;
    return static_cast<la_int64_t>(step);
}

// The library's seek callback: only pos changes, and the next read_block starts there. For
// SEEK_END with size 1000 and offset -22, pos becomes 978. A position past the end is accepted,
// and a read there delivers 0 bytes.
la_int64_t seek_to(struct ::archive*, void* data, la_int64_t offset, int whence) {
    auto* h = static_cast<reader_handle*>(data);
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(h->pos)
                                           : static_cast<la_int64_t>(h->size);
    // pos is unsigned, so a negative target would turn into an enormous offset.
    if (base + offset < 0) {
        return ARCHIVE_FATAL;
    }
    h->pos = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

int close_nothing(struct ::archive*, void*) {
    return ARCHIVE_OK; // the handle closes the file
}

std::string archive_message(const reader_handle& h) {
    // A failed read comes first, since the library's own text would otherwise be presented as
    // damage to the archive.
    if (h.read_errno != 0) {
        return std::string("read error: ") + std::strerror(h.read_errno);
    }
    const char* text = libarchive->archive_error_string(h.a);
    return std::string("damaged or unreadable archive: ") +
           (text != nullptr ? text : "unknown error");
}

// A failure of the system rather than of the archive's contents.
bool system_failed(const reader_handle& h) {
    // read_errno covers every failure seen by read_block, whatever its errno; the second test adds
    // an EIO that the library itself has recorded.
    return h.read_errno != 0 || libarchive->archive_errno(h.a) == EIO;
}

// Puts the reader's failure into m.
void take_error(const reader_handle& h, opened_member& m) {
    // Both values are copied out of the reader, so this has to run while the handle still exists.
    m.error = archive_message(h);
    m.io_error = system_failed(h);
}

// Opens path and hands it to the reader, whose formats are set. False with a message.
bool open_archive_file(reader_handle& h, const std::string& path, std::string& error, bool& io) {
    // The descriptor belongs to the handle from here on, so the error returns below need not close
    // it.
    h.fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (h.fd < 0 || fstat(h.fd, &st) != 0) {
        error = system_error("cannot open");
        io = true;
        return false;
    }
    h.size = static_cast<std::uint64_t>(st.st_size);
    // Must be done before the open below, which already reads through read_block. With an empty
    // block every read would return 0 and look like the end of the file.
    h.block.resize(64 * 1024);
    // Set before the open, because the 7z reader and the ZIP reader's use of the directory at the
    // end of the file depend on seeking.
    libarchive->archive_read_set_seek_callback(h.a, seek_to);
    // The handle itself is the callback data. There is no open callback, as the file is open
    // already.
    if (libarchive->archive_read_open2(h.a, &h, nullptr, read_block, skip_bytes, close_nothing) !=
        ARCHIVE_OK) {
        error = archive_message(h);
        io = system_failed(h);
        return false;
    }
    return true;
}

// The data of the first entry of a libarchive reader. A gzip file is read as one raw
// stream; libarchive does not check its trailer, so the CRC-32 and length are checked
// here against the last eight bytes of the file.
class libarchive_stream final : public byte_stream {
  public:
    // crc and size are the values wanted from the gzip trailer; they are ignored when gzip is
    // false.
    libarchive_stream(std::unique_ptr<reader_handle> handle, bool gzip, std::uint32_t crc,
                      std::uint32_t size)
        : handle_(std::move(handle)), gzip_(gzip), want_crc_(crc), want_size_(size) {}

    // size must be above 0, since a count of 0 from the library is taken as the end of the member.
    long read(char* buffer, std::size_t size) override {
        if (!error().empty()) {
            return -1;
        }
        if (done_) {
            return 0;
        }
        la_ssize_t got = libarchive->archive_read_data(handle_->a, buffer, size);
        if (got < 0) {
            return fail(archive_message(*handle_), system_failed(*handle_));
        }
        if (got == 0) {
            // The checks wait for the end because the CRC and length cover the whole member.
            // Inverting crc_ does what crc32_final does. Data already delivered may therefore
            // still turn out to be damaged, and a caller can rely on it only after read() has
            // returned 0.
            if (gzip_ && (~crc_ != want_crc_ || size_ != want_size_)) {
                return fail("damaged archive: gzip CRC or length wrong");
            }
            done_ = true;
            return 0;
        }
        if (gzip_) {
            crc_ = crc32_update(crc_, buffer, static_cast<std::size_t>(got));
            // Wraps at 2^32, as the length in a gzip trailer does: 5 GiB of data counts as 1 GiB
            // on both sides.
            size_ += static_cast<std::uint32_t>(got);
        }
        return static_cast<long>(got);
    }

  private:
    std::unique_ptr<reader_handle> handle_;
    bool gzip_;
    std::uint32_t want_crc_;
    std::uint32_t want_size_;
    // The running register, not yet inverted. For an empty member it stays all ones and inverts to
    // 0, the CRC-32 of no data.
    std::uint32_t crc_ = crc32_start;
    std::uint32_t size_ = 0;
    bool done_ = false;
};

// The name a gzip header carries (empty when it has none).
bool gzip_name(int fd, std::string& name, std::string& error, bool& io) {
    unsigned char head[10];
    long got = platform::read_at(fd, head, sizeof head, 0);
    if (got < 0) {
        error = system_error("read error");
        io = true;
        return false;
    }
    // The fixed part of the header is 10 bytes, and method 8 is deflate. The two magic bytes were
    // already matched by archive_kind_of.
    if (got < 10 || head[2] != 8) {
        error = "damaged archive: gzip header cut short or of an unknown method";
        return false;
    }
    int flags = head[3];
    off_t pos = 10;
    if (flags & 4) { // extra field
        unsigned char len[2];
        got = platform::read_at(fd, len, 2, static_cast<std::uint64_t>(pos));
        if (got < 0) {
            error = system_error("read error");
            io = true;
            return false;
        }
        if (got != 2) {
            error = "damaged archive: gzip header cut short";
            return false;
        }
        // Steps over the two length bytes and the field itself, which come before the name: a
        // field of 6 bytes moves pos from 10 to 18.
        pos += 2 + platform::get_u16(len);
    }
    // No name is not an error at this level; open_gzip refuses the empty name.
    if ((flags & 8) == 0) {
        name.clear();
        return true;
    }
    // Room for the terminating zero too, so a name can have at most 255 bytes.
    char buf[256];
    got = platform::read_at(fd, buf, sizeof buf, static_cast<std::uint64_t>(pos));
    if (got < 0) {
        error = system_error("read error");
        io = true;
        return false;
    }
    // Searches only the bytes that were read. If the file ends before the name does, no zero is
    // found and the header counts as damaged.
    const void* nul = std::memchr(buf, 0, static_cast<std::size_t>(got));
    if (nul == nullptr) {
        error = "damaged archive: gzip file name cut short or too long";
        return false;
    }
    name.assign(buf, static_cast<std::size_t>(static_cast<const char*>(nul) - buf));
    return true;
}

// Uses fd only to look at the header and trailer and leaves closing it to the caller; the stream
// reads through a second descriptor opened from path.
opened_member open_gzip(const std::string& path, int fd) {
    opened_member m;
    if (!gzip_name(fd, m.name, m.error, m.io_error)) {
        return m;
    }
    if (m.name.empty()) {
        m.error = "gzip file holds no member name";
        return m;
    }
    struct stat st {};
    unsigned char tail[8];
    if (fstat(fd, &st) != 0) {
        m.error = system_error("read error");
        m.io_error = true;
        return m;
    }
    // 10 bytes of header and 8 of trailer make 18 the least possible size. A smaller file gives 0
    // here and is reported as cut short, and the subtraction of 8 cannot wrap.
    const long got =
        st.st_size < 18
            ? 0
            : platform::read_at(fd, tail, sizeof tail, static_cast<std::uint64_t>(st.st_size) - 8);
    if (got < 0) {
        m.error = system_error("read error");
        m.io_error = true;
        return m;
    }
    if (got != 8) {
        m.error = "damaged archive: gzip file cut short";
        return m;
    }
    auto handle = std::make_unique<reader_handle>();
    libarchive->archive_read_support_filter_gzip(handle->a);
    // The raw format presents the unpacked gzip data as a single entry, whose header still has to
    // be read before its data.
    libarchive->archive_read_support_format_raw(handle->a);
    if (!open_archive_file(*handle, path, m.error, m.io_error)) {
        return m;
    }
    struct archive_entry* entry = nullptr;
    if (libarchive->archive_read_next_header(handle->a, &entry) != ARCHIVE_OK) {
        take_error(*handle, m);
        return m;
    }
    // The trailer holds the CRC-32 in its first four bytes and the length in the last four.
    m.stream = std::make_unique<libarchive_stream>(std::move(handle), true, platform::get_u32(tail),
                                                   platform::get_u32(tail + 4));
    return m;
}

// The formats are enabled before the file is opened, as open_archive_file expects. On failure the
// handle is destroyed here, after its message was copied to error.
std::unique_ptr<reader_handle> open_reader(const std::string& path, std::string& error, bool& io) {
    auto handle = std::make_unique<reader_handle>();
    libarchive->archive_read_support_format_zip(handle->a);
    libarchive->archive_read_support_format_7zip(handle->a);
    if (!open_archive_file(*handle, path, error, io)) {
        return nullptr;
    }
    return handle;
}

// Two readers are needed because one moves forward only: by the time it has looked for a second
// entry, the data of the first has been passed over.
opened_member open_libarchive(const std::string& path) {
    opened_member m;
    // A first pass counts the entries; the second reads the one entry's data.
    {
        std::unique_ptr<reader_handle> counter = open_reader(path, m.error, m.io_error);
        if (!counter) {
            return m;
        }
        int entries = 0;
        for (;;) {
            struct archive_entry* entry = nullptr;
            int rc = libarchive->archive_read_next_header(counter->a, &entry);
            if (rc == ARCHIVE_EOF) {
                break;
            }
            // Anything but a clean header counts as a failure, the library's warnings included.
            if (rc != ARCHIVE_OK) {
                take_error(*counter, m);
                return m;
            }
            if (++entries == 1) {
                const char* name = libarchive->archive_entry_pathname(entry);
                // Copied at once, since the entry and its strings are reused for the next header.
                m.name = name != nullptr ? name : "";
            }
        }
        if (entries != 1) {
            m.error = "archive holds " + std::to_string(entries) + " members, not one";
            return m;
        }
    }
    std::unique_ptr<reader_handle> handle = open_reader(path, m.error, m.io_error);
    if (!handle) {
        return m;
    }
    struct archive_entry* entry = nullptr;
    if (libarchive->archive_read_next_header(handle->a, &entry) != ARCHIVE_OK) {
        take_error(*handle, m);
        return m;
    }
    // Directories, symbolic links and the like carry no file data to stream.
    if (libarchive->archive_entry_filetype(entry) != AE_IFREG) {
        m.error = "archive member " + m.name + " is not a plain file";
        return m;
    }
    m.stream = std::make_unique<libarchive_stream>(std::move(handle), false, 0, 0);
    return m;
}

// Takes over fd: every failure closes it, and success passes it to the stream.
opened_member open_arc(int fd) {
    opened_member m;
    std::vector<arc_entry> entries;
    // Walks all records up to the end marker, so a damaged or cut archive is refused before any
    // data is decoded.
    if (!arc_list(fd, entries, m.error, m.io_error)) {
        platform::sys_close(fd);
        return m;
    }
    if (entries.size() != 1) {
        platform::sys_close(fd);
        m.error = "archive holds " + std::to_string(entries.size()) + " members, not one";
        return m;
    }
    m.name = entries[0].name;
    if (!arc_method_supported(entries[0].method)) {
        platform::sys_close(fd);
        m.error = "member " + m.name + " uses method " + std::to_string(entries[0].method) +
                  ", which is not supported";
        return m;
    }
    m.stream = arc_open_member(fd, entries[0]);
    return m;
}

} // namespace

bool zip_reader_ready(std::string& error) {
    // The outcome of the first load is kept for the whole run, so later calls are cheap and a
    // failure is not tried again.
    libarchive = load_libarchive_functions<libarchive_api>(error);
    return libarchive != nullptr;
}

bool is_archive_name(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    // Requires exactly three characters after the last dot, a dot in the last path component, and
    // something before that dot. In NODEDIFF.Z52 the dot is at 8 and 8 + 4 is the length, 12;
    // dir/.Z52 fails because the dot directly follows the slash.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 4 != name.size() || dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return false;
    }
    // The character functions are undefined for negative values, which a plain char above 127 can
    // have.
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    return std::isalpha(u(dot + 1)) && std::isdigit(u(dot + 2)) && std::isdigit(u(dot + 3));
}

// Each test checks size before it looks at the bytes, so a short or empty file simply falls
// through to none.
archive_kind archive_kind_of(const unsigned char* head, std::size_t size) {
    static constexpr unsigned char seven_zip_magic[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    static_assert(sizeof seven_zip_magic <= archive_magic_size);
    if (size >= 2 && head[0] == 0x1A) {
        return archive_kind::arc;
    }
    if (size >= 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
        return archive_kind::zip;
    }
    if (size >= sizeof seven_zip_magic &&
        std::memcmp(head, seven_zip_magic, sizeof seven_zip_magic) == 0) {
        return archive_kind::seven_zip;
    }
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) {
        return archive_kind::gzip;
    }
    return archive_kind::none;
}

opened_member open_single_member(const std::string& path) {
    opened_member m;
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // The message is built before any close, which could overwrite errno; the read error below
        // keeps the same order.
        m.error = system_error("cannot open");
        m.io_error = true;
        return m;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m.error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file";
        platform::sys_close(fd);
        return m;
    }
    unsigned char magic[archive_magic_size] = {};
    const long got = platform::read_at(fd, magic, sizeof magic, 0);
    if (got < 0) {
        m.error = system_error("read error");
        m.io_error = true;
        platform::sys_close(fd);
        return m;
    }
    // Only the bytes actually read count; the zeros that fill up magic for a shorter file are not
    // looked at.
    const archive_kind kind = archive_kind_of(magic, static_cast<std::size_t>(got));
    if (kind == archive_kind::arc) {
        return open_arc(fd); // the stream owns fd from here on
    }
    // Has to come before any reader_handle is made. ARC files have already left by now, so they
    // never need the library.
    libarchive = load_libarchive_functions<libarchive_api>(m.error);
    if (libarchive == nullptr) {
        platform::sys_close(fd);
        return m;
    }
    if (kind == archive_kind::gzip) {
        opened_member g = open_gzip(path, fd);
        platform::sys_close(fd);
        return g;
    }
    // open_libarchive opens path afresh for each of its passes. A file of unknown kind also goes
    // this way, and libarchive's ZIP and 7z readers decide whether to accept it.
    platform::sys_close(fd);
    return open_libarchive(path);
}

} // namespace archive_io
