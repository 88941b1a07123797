// The ZIP writer: libarchive's zip format with deflate, its output taken through write
// callbacks into the caller's sink.
#include "archive/zip_writer.h"

#include "archive/libarchive_loader.h"

#include <archive.h>
#include <archive_entry.h>

namespace archive_io {

namespace {

// Packs one block of bytes as the single deflated member of a ZIP archive and hands the archive to
// the caller's sink piece by piece. The list of function names expands twice, into the members of
// libarchive_write_api and into its look_up, so a function added here reaches both.
// write_single_member_zip gets that table from the loader and then keeps to libarchive's order:
// format and options, open, header, data, close. It shares a sink_state with the write callback,
// which tells a failure of the sink from one of libarchive.
#define NLT_LIBARCHIVE_WRITE_FUNCTIONS(F)                                                          \
    F(archive_write_new)                                                                           \
    F(archive_write_free)                                                                          \
    F(archive_write_set_format_zip)                                                                \
    F(archive_write_zip_set_compression_deflate)                                                   \
    F(archive_write_set_bytes_per_block)                                                           \
    F(archive_write_set_bytes_in_last_block)                                                       \
    F(archive_write_open)                                                                          \
    F(archive_write_header)                                                                        \
    F(archive_write_data)                                                                          \
    F(archive_write_close)                                                                         \
    F(archive_error_string)                                                                        \
    F(archive_entry_new)                                                                           \
    F(archive_entry_free)                                                                          \
    F(archive_entry_set_pathname)                                                                  \
    F(archive_entry_set_size)                                                                      \
    F(archive_entry_set_filetype)                                                                  \
    F(archive_entry_set_perm)                                                                      \
    F(archive_entry_set_mtime)

// The library's functions that the writer calls.
struct libarchive_write_api {
    NLT_LIBARCHIVE_WRITE_FUNCTIONS(NLT_LIBARCHIVE_MEMBER)
    bool look_up(void* library, std::string& error) {
        NLT_LIBARCHIVE_WRITE_FUNCTIONS(NLT_LIBARCHIVE_LOOKUP)
        return true;
    }
};

// What the write callback needs.
struct sink_state {
    const byte_sink* sink;
    bool failed = false;
};

int open_callback(struct ::archive*, void*) {
    return ARCHIVE_OK;
}

// A sink that fails is not reported to libarchive: its writer leaks its compressor when
// a write fails inside an entry. Once the sink failed, the bytes are dropped, the member
// is ended early and the archive closed normally; the caller then hears of the failure.
la_ssize_t write_callback(struct ::archive*, void* client, const void* buffer, size_t length) {
    auto* state = static_cast<sink_state*>(client);
    // failed is tested first, so a sink that has refused a piece is not called again.
    if (!state->failed && !(*state->sink)(static_cast<const char*>(buffer), length)) {
        state->failed = true;
    }
    // Claims the full length even for dropped bytes: libarchive takes a negative count as an error
    // and a smaller one as a partial write.
    return static_cast<la_ssize_t>(length);
}

int close_callback(struct ::archive*, void*) {
    return ARCHIVE_OK;
}

// Owns one libarchive writer and one entry.
struct writer_handle {
    const libarchive_write_api* api;
    struct ::archive* a;
    struct ::archive_entry* entry;
    explicit writer_handle(const libarchive_write_api* functions)
        : api(functions), a(functions->archive_write_new()), entry(functions->archive_entry_new()) {
    }
    ~writer_handle() {
        if (entry != nullptr) {
            api->archive_entry_free(entry);
        }
        if (a != nullptr) {
            api->archive_write_free(a); // closes it first when still open
        }
    }
    // A copy would free the same writer and entry a second time.
    writer_handle(const writer_handle&) = delete;
    writer_handle& operator=(const writer_handle&) = delete;
};

} // namespace

bool write_single_member_zip(const std::string& member_name, std::time_t mtime,
                             std::string_view data, const byte_sink& sink, std::string& error,
                             bool& sink_failed) {
    // Cleared first, so that the returns before the sink is ever called do not blame it.
    sink_failed = false;
    const libarchive_write_api* api = load_libarchive_functions<libarchive_write_api>(error);
    if (api == nullptr) {
        return false;
    }
    writer_handle w(api);
    if (w.a == nullptr || w.entry == nullptr) {
        error = "libarchive has no memory for a writer";
        return false;
    }
    sink_state state{&sink};
    // Sets sink_failed and the error, and returns false for the caller to pass on. After a sink
    // failure libarchive's own text is not used, because write_callback reported success and the
    // library knows of no error.
    auto failed = [&](const char* what) {
        sink_failed = state.failed;
        if (state.failed) {
            error = std::string(what) + ": the archive could not be written";
        } else {
            const char* text = api->archive_error_string(w.a);
            error = std::string(what) + ": " + (text != nullptr ? text : "unknown error");
        }
        return false;
    };
    // Written in blocks of 64 KiB, the last one not padded: a ZIP ends at its directory.
    if (api->archive_write_set_format_zip(w.a) != ARCHIVE_OK ||
        api->archive_write_zip_set_compression_deflate(w.a) != ARCHIVE_OK ||
        api->archive_write_set_bytes_per_block(w.a, 64 * 1024) != ARCHIVE_OK ||
        api->archive_write_set_bytes_in_last_block(w.a, 1) != ARCHIVE_OK) {
        return failed("cannot set up a ZIP writer");
    }
    if (api->archive_write_open(w.a, &state, open_callback, write_callback, close_callback) !=
        ARCHIVE_OK) {
        return failed("cannot start the archive");
    }
    api->archive_entry_set_pathname(w.entry, member_name.c_str());
    // Must be set before the header is written; libarchive takes no more member data than this.
    api->archive_entry_set_size(w.entry, static_cast<la_int64_t>(data.size()));
    api->archive_entry_set_filetype(w.entry, AE_IFREG);
    api->archive_entry_set_perm(w.entry, 0644);
    api->archive_entry_set_mtime(w.entry, mtime, 0);
    // Only ARCHIVE_OK passes, so a mere warning also fails the write.
    if (api->archive_write_header(w.a, w.entry) != ARCHIVE_OK) {
        return failed("cannot write the member header");
    }
    // Empty data skips the loop. archive_write_data may take less than it was offered, so done
    // moves by what it took; a count of 0 is a failure, since the loop would not advance.
    for (std::size_t done = 0; done < data.size() && !state.failed;) {
        la_ssize_t put = api->archive_write_data(w.a, data.data() + done, data.size() - done);
        if (put <= 0) {
            return failed("cannot write the member");
        }
        done += static_cast<std::size_t>(put);
    }
    // Closing writes the ZIP directory and whatever still waits in the 64 KiB block. An archive of
    // 10 KiB reaches the sink only here, and if the sink refuses it the call still returns
    // ARCHIVE_OK, so state.failed has to be checked as well.
    if (api->archive_write_close(w.a) != ARCHIVE_OK || state.failed) {
        return failed("cannot finish the archive");
    }
    return true;
}

} // namespace archive_io
