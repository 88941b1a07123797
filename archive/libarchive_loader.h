// Loading libarchive at run time, for the readers (member.cpp) and the ZIP writer
// (zip_writer.cpp): the first time an archive needs it, not at every start, since
// almost every run reads and writes plain files only and the library brings a dozen
// others with it. Loaded once, it stays for the rest of the run.
//
// A user lists the functions it calls and gets a table of them:
//
//     #define MY_FUNCTIONS(F) F(archive_read_new) F(archive_read_free)
//     struct my_api {
//         MY_FUNCTIONS(NLT_LIBARCHIVE_MEMBER)
//         bool look_up(void* library, std::string& error) {
//             MY_FUNCTIONS(NLT_LIBARCHIVE_LOOKUP)
//             return true;
//         }
//     };
//     const my_api* api = load_libarchive_functions<my_api>(error);
#pragma once

#include <string>

namespace archive_io {

// The loaded library; null with error set ("cannot load ...: why") when it cannot be
// loaded.
void* libarchive_library(std::string& error);

// The address of the function name in library; null with error set ("... lacks name")
// when the library has none.
void* libarchive_function(void* library, const char* name, std::string& error);

// The table Api of libarchive functions, filled the first time it is asked for; null,
// with error telling why, when the library or one of the functions is missing.
template <typename Api> const Api* load_libarchive_functions(std::string& error) {
    static Api api;
    static std::string load_error;
    static const bool loaded = [] {
        void* library = libarchive_library(load_error);
        return library != nullptr && api.look_up(library, load_error);
    }();
    if (!loaded) {
        error = load_error;
        return nullptr;
    }
    return &api;
}

} // namespace archive_io

// One member of a function table: a pointer of the function's own type.
#define NLT_LIBARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
// Fills that member inside look_up(library, error); returns false from it when the
// library lacks the function.
#define NLT_LIBARCHIVE_LOOKUP(name)                                                                \
    name = reinterpret_cast<decltype(&::name)>(                                                    \
        ::archive_io::libarchive_function(library, #name, error));                                 \
    if (name == nullptr) {                                                                         \
        return false;                                                                              \
    }
