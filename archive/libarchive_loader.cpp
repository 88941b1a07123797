/*
 * Loads libarchive with dlopen on the first call, keeps the handle or the failure text in statics
 * for later calls, and looks up its functions by name.
 */
#include "archive/libarchive_loader.h"

#include <dlfcn.h>

namespace archive_io {

namespace {

constexpr const char libarchive_name[] = "libarchive.so.13";

} // namespace

void* libarchive_library(std::string& error) {
    static std::string load_error;
    // The initialiser runs once, so a failed load is not tried again; load_error keeps its text
    // for every later caller.
    static void* const library = [] {
        void* handle = ::dlopen(libarchive_name, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            load_error = std::string("cannot load ") + libarchive_name + ": " +
                         (why != nullptr ? why : "unknown error");
        }
        return handle; // never closed: the library stays for the rest of the run
    }();
    if (library == nullptr) {
        error = load_error;
    }
    return library;
}

void* libarchive_function(void* library, const char* name, std::string& error) {
    void* function = ::dlsym(library, name);
    if (function == nullptr) {
        error = std::string(libarchive_name) + " lacks " + name;
    }
    return function;
}

} // namespace archive_io
