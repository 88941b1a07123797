// dapsen: writes the nodediff between two nodelist files, to standard output or into a
// file named as the third argument.
//
// A nodediff file is written under a temporary name beside its final one and renamed
// into place only when it is complete, so that neither a failure nor a crash leaves a
// partial or empty nodediff under the name a script will publish.
#include "tools/dapsen/dapsen.h"

#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The temporary file while it is being written. The replacing_file that owns it removes
// it on every ordinary way out; this name serves the ways out that skip destructors: a
// fatal error of the difference engine (exit) and the signals below.
std::string pending_temp;

void remove_pending_temp() {
    if (!pending_temp.empty()) {
        platform::sys_unlink(pending_temp.c_str());
        pending_temp.clear();
    }
}

extern "C" void remove_temp_at_exit() {
    remove_pending_temp();
}

extern "C" void remove_temp_on_signal(int sig) {
    // The bare call: only what is safe in a signal handler.
    if (!pending_temp.empty()) {
        ::unlink(pending_temp.c_str());
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void guard_temp(const std::string& temp) {
    pending_temp = temp;
    std::atexit(remove_temp_at_exit);
    struct sigaction action {};
    action.sa_handler = remove_temp_on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

// The checks fopen() mode "w" would make on an existing output file, before the
// temporary file takes its place.
bool output_writable(const char* name) {
    if (*name == '\0') {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (stat(name, &st) != 0) {
        return true; // missing: creating the temporary file tells whether it can be made
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return access(name, W_OK) == 0;
}

// The owner has already removed its temporary file when this is called.
int fail_output(const char* name) {
    pending_temp.clear();
    std::perror(name);
    return 2;
}

int diff_to_stdout(const char* old_name, const char* new_name) {
    platform::text_file out;
    if (!out.attach(dup(STDOUT_FILENO), platform::text_mode::write_crlf, "standard output")) {
        std::perror("standard output");
        return 2;
    }
    nodelist::nodediff_result rc = nodelist::make_nodediff(old_name, new_name, out);
    if (out.close() != 0) {
        std::perror("standard output");
        return 2;
    }
    return rc == nodelist::nodediff_result::failed ? 2 : 0;
}

int diff_to_file(const char* old_name, const char* new_name, const char* out_name) {
    platform::remove_stale_temps_of(out_name);
    platform::replacing_file out;
    if (!output_writable(out_name) || !out.open(out_name, platform::text_mode::write_crlf)) {
        return fail_output(out_name);
    }
    guard_temp(out.temp_path());
    nodelist::nodediff_result rc = nodelist::make_nodediff(old_name, new_name, out.file());
    const bool failed = rc == nodelist::nodediff_result::failed;
    // A nodediff that will not be published need not reach the disk.
    if (!out.finish(!failed)) {
        return fail_output(out_name);
    }
    if (failed) {
        out.abandon(); // the messages naming the input are already out
        pending_temp.clear();
        return 2;
    }
    if (!out.publish(0, true)) {
        return fail_output(out_name);
    }
    pending_temp.clear();
    return 0;
}

const char* const usage_text = "Usage: Dapsen file1 file2 [outfile]\n";

} // namespace

int dapsen_main(int argc, char** argv) {
    nodelist::set_fatal_program("Dapsen"); // the engine's fatal messages name this program
    // "--version" and "--help" as the first argument, as GNU tools have them; a file of
    // such a name is given as ./--help.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dapsen %s\n", platform::project_version);
        return 0;
    }
    std::printf("Dapsen -- Nodediff create Utility, version %s\n", platform::project_version);
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage_text, stdout);
        std::fputs("Writes the nodediff that turns file1 into file2, into outfile or to\n"
                   "standard output after this banner.\n",
                   stdout);
        return 0;
    }
    if (argc < 3) {
        std::fflush(stdout);
        std::fputs(usage_text, stderr);
        return 5;
    }
    // The nodediff on standard output follows the banner through the descriptor.
    if (std::fflush(stdout) != 0) {
        std::perror("standard output");
        return 2;
    }
    if (argc >= 4) {
        return diff_to_file(argv[1], argv[2], argv[3]);
    }
    return diff_to_stdout(argv[1], argv[2]);
}
