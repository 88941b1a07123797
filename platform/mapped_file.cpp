/*
 * Maps files read-only and enters each mapping in a small fixed table, which a SIGBUS handler
 * searches for the faulting address. A hit runs the mapping's action, if any, then lays zeros over
 * the page and marks the entry. map() makes the mapping before the watch, and reset() undoes them
 * in reverse order. The table and the saved signal action serve the whole process.
 */
#include "platform/mapped_file.h"

#include "platform/sys_calls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

struct watched_mapping {
    const char* begin = nullptr;
    std::size_t size = 0;
    const char* name = nullptr;
    lost_mapping_action action = nullptr;
    volatile std::sig_atomic_t lost = 0;
};

constexpr int watch_places = 4;
watched_mapping watched[watch_places];
int watch_count = 0;
std::uintptr_t page_size = 4096;
struct sigaction previous_bus_action {};

extern "C" void mapped_page_lost(int sig, siginfo_t* info, void*) {
    const char* address = static_cast<const char*>(info->si_addr);
    for (watched_mapping& m : watched) {
        if (m.begin == nullptr || address < m.begin || address >= m.begin + m.size) {
            continue;
        }
        if (m.action != nullptr) {
            m.action(m.name);
        }
        // Zeros in place of the lost page, so that the access that faulted can be made
        // again and the reader sees the loss where it looks for read errors.
        void* page =
            reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1));
        // MAP_FIXED replaces the page in place: with 4096-byte pages, a fault at 0x12345 replaces
        // 0x12000 to 0x12FFF.
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            m.lost = 1;
            return;
        }
        break;
    }
    // Also reached when the zero page could not be mapped.
    sigaction(sig, &previous_bus_action, nullptr); // not ours: fault again, as before
}

} // namespace

bool watch_mapping(const char* begin, std::size_t size, const char* name,
                   lost_mapping_action action) {
    for (watched_mapping& m : watched) {
        if (m.begin != nullptr) {
            continue;
        }
        // The first watch installs the handler and the last unwatch removes it. The page size is
        // read beforehand because the handler masks addresses with it.
        if (watch_count++ == 0) {
            long page = sysconf(_SC_PAGESIZE);
            if (page > 0) {
                page_size = static_cast<std::uintptr_t>(page);
            }
            struct sigaction action_now {};
            action_now.sa_sigaction = mapped_page_lost;
            action_now.sa_flags = SA_SIGINFO;
            sigemptyset(&action_now.sa_mask);
            sigaction(SIGBUS, &action_now, &previous_bus_action);
        }
        m.size = size;
        m.name = name;
        m.action = action;
        m.lost = 0;
        // Keeps the compiler from moving these stores past the one to begin, which could let the
        // handler match a half-filled place.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        m.begin = begin; // last: the handler looks at begin first
        return true;
    }
    return false;
}

void unwatch_mapping(const char* begin) {
    for (watched_mapping& m : watched) {
        if (m.begin != nullptr && m.begin == begin) {
            // Frees the place and forgets the loss, so mapping_lost must be asked before this.
            m.begin = nullptr;
            m.size = 0;
            m.lost = 0;
            if (--watch_count == 0) {
                sigaction(SIGBUS, &previous_bus_action, nullptr);
            }
            return;
        }
    }
}

bool mapping_lost(const char* begin) {
    for (const watched_mapping& m : watched) {
        if (m.begin != nullptr && m.begin == begin) {
            return m.lost != 0;
        }
    }
    return false;
}

bool mapped_file::map(int fd, std::size_t size, const char* name, lost_mapping_action action,
                      pages when) {
    reset();
    const int populate = when == pages::at_once ? MAP_POPULATE : 0;
    void* address = sys_mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (address == MAP_FAILED) {
        return false;
    }
    if (!watch_mapping(static_cast<const char*>(address), size, name, action)) {
        ::munmap(address, size);
        // Set after munmap, which may change errno itself.
        errno = ENOMEM;
        return false;
    }
    data_ = static_cast<const char*>(address);
    size_ = size;
    return true;
}

void mapped_file::reset() {
    if (data_ != nullptr) {
        // The watch ends while the range is still mapped; afterwards a new mapping could take the
        // same addresses and be matched by the stale entry.
        unwatch_mapping(data_);
        ::munmap(const_cast<char*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace platform
