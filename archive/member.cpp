// Choosing the reader for an archive by its first bytes, and the libarchive reader for
// ZIP, 7z and gzip.
#include "archive/member.h"

#include "archive/arc.h"

#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archive_io {

namespace {

// libarchive is loaded the first time an archive needs it, not at every start: almost
// every run reads plain files only, and the library brings a dozen others with it.
constexpr const char libarchive_name[] = "libarchive.so.13";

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
    F(archive_read_open_filename)                                                                  \
    F(archive_read_next_header)                                                                    \
    F(archive_entry_pathname)                                                                      \
    F(archive_entry_filetype)

struct libarchive_api {
#define NLT_MEMBER(name) decltype(&::name) name = nullptr;
    NLT_LIBARCHIVE_FUNCTIONS(NLT_MEMBER)
#undef NLT_MEMBER
};

// The library's functions; null when it cannot be loaded, with error telling why.
const libarchive_api* load_libarchive(std::string& error) {
    static libarchive_api api;
    static std::string load_error;
    static const bool loaded = [] {
        void* library = ::dlopen(libarchive_name, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            load_error = std::string("cannot load ") + libarchive_name + ": " +
                         (why != nullptr ? why : "unknown error");
            return false;
        }
#define NLT_LOOKUP(name)                                                                           \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                       \
    if (api.name == nullptr) {                                                                     \
        load_error = std::string(libarchive_name) + " lacks " #name;                               \
        return false;                                                                              \
    }
        NLT_LIBARCHIVE_FUNCTIONS(NLT_LOOKUP)
#undef NLT_LOOKUP
        return true; // the library stays loaded for the rest of the run
    }();
    if (!loaded) {
        error = load_error;
        return nullptr;
    }
    return &api;
}

// Set once libarchive is loaded; every libarchive reader below is made after that.
const libarchive_api* libarchive = nullptr;

std::string system_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Owns one libarchive reader.
struct reader_handle {
    struct ::archive* a = nullptr;
    reader_handle() : a(libarchive->archive_read_new()) {}
    ~reader_handle() {
        if (a != nullptr) {
            libarchive->archive_read_free(a);
        }
    }
    reader_handle(const reader_handle&) = delete;
    reader_handle& operator=(const reader_handle&) = delete;
};

std::string archive_message(struct ::archive* a) {
    const char* text = libarchive->archive_error_string(a);
    return std::string("damaged or unreadable archive: ") +
           (text != nullptr ? text : "unknown error");
}

const std::array<std::uint32_t, 256>& crc32_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The data of the first entry of a libarchive reader. A gzip file is read as one raw
// stream; libarchive does not check its trailer, so the CRC-32 and length are checked
// here against the last eight bytes of the file.
class libarchive_stream final : public byte_stream {
  public:
    libarchive_stream(std::unique_ptr<reader_handle> handle, bool gzip, std::uint32_t crc,
                      std::uint32_t size)
        : handle_(std::move(handle)), gzip_(gzip), want_crc_(crc), want_size_(size) {}

    long read(char* buffer, std::size_t size) override {
        if (!error().empty()) {
            return -1;
        }
        if (done_) {
            return 0;
        }
        la_ssize_t got = libarchive->archive_read_data(handle_->a, buffer, size);
        if (got < 0) {
            return fail(archive_message(handle_->a), libarchive->archive_errno(handle_->a) == EIO);
        }
        if (got == 0) {
            if (gzip_ && (~crc_ != want_crc_ || size_ != want_size_)) {
                return fail("damaged archive: gzip CRC or length wrong");
            }
            done_ = true;
            return 0;
        }
        if (gzip_) {
            const auto& table = crc32_table();
            for (la_ssize_t i = 0; i < got; ++i) {
                crc_ = (crc_ >> 8) ^ table[(crc_ ^ static_cast<unsigned char>(buffer[i])) & 0xFF];
            }
            size_ += static_cast<std::uint32_t>(got);
        }
        return static_cast<long>(got);
    }

  private:
    std::unique_ptr<reader_handle> handle_;
    bool gzip_;
    std::uint32_t want_crc_;
    std::uint32_t want_size_;
    std::uint32_t crc_ = 0xFFFFFFFFu;
    std::uint32_t size_ = 0;
    bool done_ = false;
};

// The name a gzip header carries (empty when it has none).
bool gzip_name(int fd, std::string& name, std::string& error, bool& io) {
    unsigned char head[10];
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 0) {
        error = system_error("read error");
        io = true;
        return false;
    }
    if (got < 10 || head[2] != 8) {
        error = "damaged archive: gzip header cut short or of an unknown method";
        return false;
    }
    int flags = head[3];
    off_t pos = 10;
    if (flags & 4) { // extra field
        unsigned char len[2];
        if (::pread(fd, len, 2, pos) != 2) {
            error = "damaged archive: gzip header cut short";
            return false;
        }
        pos += 2 + (len[0] | len[1] << 8);
    }
    if ((flags & 8) == 0) {
        name.clear();
        return true;
    }
    char buf[256];
    got = ::pread(fd, buf, sizeof buf, pos);
    if (got < 0) {
        error = system_error("read error");
        io = true;
        return false;
    }
    const void* nul = std::memchr(buf, 0, static_cast<std::size_t>(got));
    if (nul == nullptr) {
        error = "damaged archive: gzip file name cut short or too long";
        return false;
    }
    name.assign(buf, static_cast<std::size_t>(static_cast<const char*>(nul) - buf));
    return true;
}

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
    if (fstat(fd, &st) != 0 || st.st_size < 18 ||
        ::pread(fd, tail, sizeof tail, st.st_size - 8) != 8) {
        m.error = "damaged archive: gzip file cut short";
        return m;
    }
    auto get32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    auto handle = std::make_unique<reader_handle>();
    libarchive->archive_read_support_filter_gzip(handle->a);
    libarchive->archive_read_support_format_raw(handle->a);
    struct archive_entry* entry = nullptr;
    if (libarchive->archive_read_open_filename(handle->a, path.c_str(), 64 * 1024) != ARCHIVE_OK ||
        libarchive->archive_read_next_header(handle->a, &entry) != ARCHIVE_OK) {
        m.error = archive_message(handle->a);
        return m;
    }
    m.stream =
        std::make_unique<libarchive_stream>(std::move(handle), true, get32(tail), get32(tail + 4));
    return m;
}

std::unique_ptr<reader_handle> open_reader(const std::string& path, std::string& error) {
    auto handle = std::make_unique<reader_handle>();
    libarchive->archive_read_support_format_zip(handle->a);
    libarchive->archive_read_support_format_7zip(handle->a);
    if (libarchive->archive_read_open_filename(handle->a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = archive_message(handle->a);
        return nullptr;
    }
    return handle;
}

opened_member open_libarchive(const std::string& path) {
    opened_member m;
    // A first pass counts the entries; the second reads the one entry's data.
    {
        std::unique_ptr<reader_handle> counter = open_reader(path, m.error);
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
            if (rc != ARCHIVE_OK) {
                m.error = archive_message(counter->a);
                return m;
            }
            if (++entries == 1) {
                const char* name = libarchive->archive_entry_pathname(entry);
                m.name = name != nullptr ? name : "";
            }
        }
        if (entries != 1) {
            m.error = "archive holds " + std::to_string(entries) + " members, not one";
            return m;
        }
    }
    std::unique_ptr<reader_handle> handle = open_reader(path, m.error);
    if (!handle) {
        return m;
    }
    struct archive_entry* entry = nullptr;
    if (libarchive->archive_read_next_header(handle->a, &entry) != ARCHIVE_OK) {
        m.error = archive_message(handle->a);
        return m;
    }
    if (libarchive->archive_entry_filetype(entry) != AE_IFREG) {
        m.error = "archive member " + m.name + " is not a plain file";
        return m;
    }
    m.stream = std::make_unique<libarchive_stream>(std::move(handle), false, 0, 0);
    return m;
}

opened_member open_arc(int fd) {
    opened_member m;
    std::vector<arc_entry> entries;
    if (!arc_list(fd, entries, m.error, m.io_error)) {
        ::close(fd);
        return m;
    }
    if (entries.size() != 1) {
        ::close(fd);
        m.error = "archive holds " + std::to_string(entries.size()) + " members, not one";
        return m;
    }
    m.name = entries[0].name;
    if (!arc_method_supported(entries[0].method)) {
        ::close(fd);
        m.error = "member " + m.name + " uses method " + std::to_string(entries[0].method) +
                  ", which is not supported";
        return m;
    }
    m.stream = arc_open_member(fd, entries[0]);
    return m;
}

} // namespace

bool zip_reader_ready(std::string& error) {
    libarchive = load_libarchive(error);
    return libarchive != nullptr;
}

bool is_archive_name(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 4 != name.size() || dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return false;
    }
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(name[i]); };
    return std::isalpha(u(dot + 1)) && std::isdigit(u(dot + 2)) && std::isdigit(u(dot + 3));
}

opened_member open_single_member(const std::string& path) {
    opened_member m;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m.error = system_error("cannot open");
        m.io_error = true;
        return m;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m.error = S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file";
        ::close(fd);
        return m;
    }
    unsigned char magic[2] = {0, 0};
    ssize_t got = ::pread(fd, magic, 2, 0);
    if (got < 0) {
        m.error = system_error("read error");
        m.io_error = true;
        ::close(fd);
        return m;
    }
    if (got >= 1 && magic[0] == 0x1A) {
        return open_arc(fd); // the stream owns fd from here on
    }
    libarchive = load_libarchive(m.error);
    if (libarchive == nullptr) {
        ::close(fd);
        return m;
    }
    if (got == 2 && magic[0] == 0x1F && magic[1] == 0x8B) {
        opened_member g = open_gzip(path, fd);
        ::close(fd);
        return g;
    }
    ::close(fd);
    return open_libarchive(path);
}

} // namespace archive_io
