/*
 * Turns a nodelist base name into the path of its newest issue by walking the directory's matching
 * entries from newest to oldest. A plain list ends the walk at once. An archive must first be
 * opened, since its name carries two digits of the day and its member all three. The path is
 * edited in place, so the search pattern stays in it when nothing is chosen.
 */
#include "archive/newest_issue.h"

#include "archive/member.h"
#include "platform/listing.h"
#include "platform/paths.h"

#include <cctype>
#include <vector>

namespace archive_io {

bool member_fits_archive(const std::string& path, const std::string& member, std::string& day) {
    std::string name = platform::file_name_part(path);
    std::size_t dot = platform::extension_pos(name);
    // For nodediff.z52 the dot is at 8, so the member needs 12 characters; this also keeps the
    // member indexes below in range.
    if (dot == std::string::npos || member.size() != dot + 4 || member[dot] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < dot; ++i) {
        if (std::toupper(static_cast<unsigned char>(member[i])) !=
            std::toupper(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    for (std::size_t i = dot + 1; i < member.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(member[i]))) {
            return false;
        }
    }
    // Skips the first extension character: 52 of .052 must equal 52 of .z52, while the leading
    // digit is free.
    if (member.compare(dot + 2, 2, name, dot + 2, 2) != 0) {
        return false;
    }
    day = member.substr(dot + 1);
    return true;
}

bool archive_day(const std::string& path, std::string& day, std::string& error) {
    opened_member m = open_single_member(path);
    if (!m.stream) {
        error = path + ": " + m.error;
        return false;
    }
    if (!member_fits_archive(path, m.name, day)) {
        std::string name = platform::file_name_part(path);
        std::size_t dot = platform::extension_pos(name);
        error = path + ": holds " + m.name + ", not " + name.substr(0, dot) + ".?" +
                name.substr(dot + 2);
        return false;
    }
    return true;
}

bool find_newest_issue(std::string& path, std::string& error) {
    std::size_t dot = platform::extension_pos(path);
    if (dot != std::string::npos && dot + 1 < path.size()) {
        return true;
    }
    if (dot == std::string::npos) {
        path.push_back('.');
    }
    path.push_back('*');
    std::string dir = platform::dir_part(path);
    std::string mask = platform::file_name_part(path);
    std::vector<platform::dir_entry> entries;
    platform::list_dir(dir, mask, entries);
    platform::sort_newest_first(entries);
    for (const platform::dir_entry& e : entries) {
        if (e.is_dir) {
            return true;
        }
        std::size_t ext = platform::extension_pos(e.name);
        bool no_extension = ext == std::string::npos || ext + 1 == e.name.size();
        // Testing for a missing extension first ensures that a character follows the dot here.
        if (no_extension || (e.name[ext + 1] >= '0' && e.name[ext + 1] <= '9')) {
            path = dir + e.name;
            return true;
        }
        if (is_archive_name(e.name)) {
            std::string day;
            // A failure here ends the search; no older issue is tried.
            if (!archive_day(dir + e.name, day, error)) {
                return false;
            }
            // A plain list of the same day wins over the archive.
            std::string plain = e.name.substr(0, ext + 1) + day;
            // Searches the whole listing, as the plain file may be older than its archive:
            // NODELIST.Z52 with day 352 looks for NODELIST.352.
            for (const platform::dir_entry& other : entries) {
                if (!other.is_dir && platform::mask_match(plain, other.name)) {
                    path = dir + other.name;
                    return true;
                }
            }
            path = dir + e.name;
            return true;
        }
    }
    return true;
}

} // namespace archive_io
