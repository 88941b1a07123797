// The control lines of the hatch and what brindle -c shows of them.
//
//     hatch list|diff AREA [description]
//     hatchto ADDRESS [PASSWORD]      (repeatable)
//     outbound DIR
//     ticdir DIR
//     hatchflavour normal|crash|hold
//     hatchwait SECONDS
//
// A password is kept only in the settings: no message, log line or screen line shows it.
#include "maker/address.h"
#include "maker/hatch.h"
#include "maker/helpers.h"
#include "maker/log.h"
#include "platform/decimal.h"
#include "platform/dirs.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace maker {

namespace {

// With "list NODELIST Weekly nodelist" the first cut leaves rest as "list" and area as "NODELIST
// Weekly nodelist"; the second cut, further down, leaves area as "NODELIST" and the description as
// "Weekly nodelist". A later line of the same kind replaces the earlier one as a whole, while a
// bad line changes nothing.
void keyword_hatch(char* rest) {
    char* area = split_word(rest); // rest: the kind, area: the tag and description
    std::optional<hatch_area>* target = nullptr;
    if (strcasecmp(rest, "list") == 0) {
        target = &settings.hatch.list;
    } else if (strcasecmp(rest, "diff") == 0) {
        target = &settings.hatch.diff;
    } else {
        log_line(log_level::error, "Unknown keyword to 'Hatch': %s", rest);
        return;
    }
    // Null means that no space followed the kind, an empty text that only blanks did.
    if (area == nullptr || area[0] == '\0') {
        log_line(log_level::error, "No file echo for \"hatch %s\"", rest);
        return;
    }
    // Only the first space cuts, so the description keeps the spaces between its own words. It is
    // optional and becomes an empty string when absent.
    char* description = split_word(area);
    hatch_area value;
    value.area = area;
    value.description = description != nullptr ? description : "";
    *target = value;
}

// "hatchto ADDRESS [PASSWORD]": the password is not logged, even when the line is bad.
void keyword_hatchto(char* rest) {
    // The password has to be cut off before the address is parsed, since both stand in the same
    // buffer.
    char* password = split_word(rest);
    hatch_link link;
    address_parse(rest, link.address);
    if (password != nullptr) {
        // The test itself cuts the password at its first space, so the link keeps the first word
        // only. The extra words are reported without being shown, and the link is still added.
        if (split_word(password) != nullptr) {
            log_line(log_level::error, "Extra words after the password of link %s",
                     address_format(&link.address).c_str());
        }
        link.password = password;
    }
    // Links are appended unchecked, in the order of their lines; print_hatch_settings reports an
    // address without a zone or one named twice.
    settings.hatch.links.push_back(link);
}

void keyword_flavour(char* rest) {
    // The accepted words come from flavour_name, so that reading and printing share one table. An
    // unknown word leaves the flavour as it was.
    for (int f = flavour_normal; f <= flavour_hold; ++f) {
        if (strcasecmp(rest, flavour_name(f)) == 0) {
            settings.hatch.flavour = f;
            return;
        }
    }
    log_line(log_level::error, "Unknown keyword to 'HatchFlavour': %s", rest);
}

void keyword_wait(char* rest) {
    int value = 0;
    // Zero is accepted. A negative or unreadable number is reported, and the earlier value stays
    // in force.
    if (platform::read_int(rest, value) && value >= 0) {
        settings.hatch.wait_seconds = value;
    } else {
        log_line(log_level::error, "Bad number %s for \"HatchWait\"", rest);
    }
}

// An absolute directory with one trailing "/", not created.
std::string absolute_dir(const std::string& value) {
    // Backslashes are turned first, because the loop below that trims the end looks for "/" only.
    std::string dir = slash_path(value);
    if (!platform::is_absolute(dir)) {
        // Nothing is put between the two parts: current_dir has to end in "/" itself.
        dir = platform::current_dir() + dir;
    }
    // "/var/out" and "/var/out//" both become "/var/out/", so that callers can append a name
    // directly.
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return dir + "/";
}

} // namespace

// The flavour is the index into names, so the order of the table must follow the values from
// flavour_normal to flavour_hold. A value outside that range gives "?" instead of a read past the
// table.
const char* flavour_name(int flavour) {
    static const char* const names[] = {"normal", "crash", "hold"};
    return flavour >= flavour_normal && flavour <= flavour_hold ? names[flavour] : "?";
}

// True means that the line was a hatch line, not that it was good: a bad one is logged here or in
// its handler and still counts as handled, so the caller need not report it again.
bool hatch_control_line(const char* keyword, char* rest) {
    static const char* const words[] = {"hatch",  "hatchto",      "outbound",
                                        "ticdir", "hatchflavour", "hatchwait"};
    const char* word = nullptr;
    for (const char* w : words) {
        // word points to the table's lower-case spelling, which is why the comparisons below can
        // be exact although keywords are accepted in either case.
        if (strcasecmp(keyword, w) == 0) {
            word = w;
        }
    }
    if (word == nullptr) {
        // Any other keyword that begins with "hatch" is claimed here, so that it does not go back
        // to the caller as unknown together with its rest.
        if (strncasecmp(keyword, "hatch", 5) == 0) {
            // A misspelt "hatchto" may hold a password: the rest of the line is not shown.
            log_line(log_level::error, "Unknown keyword %s", keyword);
            return true;
        }
        return false;
    }
    if (rest == nullptr || rest[0] == '\0') {
        log_line(log_level::error, "No value for keyword %s", keyword);
        return true;
    }
    if (std::strcmp(word, "hatch") == 0) {
        keyword_hatch(rest);
    } else if (std::strcmp(word, "hatchto") == 0) {
        keyword_hatchto(rest);
    } else if (std::strcmp(word, "outbound") == 0) {
        // Only the slashes are settled here; the path becomes absolute in complete_hatch_settings,
        // once all lines are read.
        settings.hatch.outbound = slash_path(rest);
    } else if (std::strcmp(word, "ticdir") == 0) {
        settings.hatch.ticdir = slash_path(rest);
    } else if (std::strcmp(word, "hatchflavour") == 0) {
        keyword_flavour(rest);
    } else {
        // The last branch takes whatever word is left, now "hatchwait". A word added to the table
        // needs its own branch above, or its value would be read as seconds.
        keyword_wait(rest);
    }
    return true;
}

// The outbound comes first because the default of ticdir is derived from its absolute form. With
// neither line given, both stay unset.
void complete_hatch_settings() {
    hatch_settings& h = settings.hatch;
    if (h.outbound) {
        h.outbound = absolute_dir(*h.outbound);
    }
    if (h.ticdir) {
        h.ticdir = absolute_dir(*h.ticdir);
    } else if (h.outbound) {
        // A sibling of the outbound: the mailer's own folders stay as they are.
        std::string out = *h.outbound;
        // Without its last "/" the outbound's own name counts as a file name, and dir_part gives
        // the parent: "/var/out/" becomes "/var/out", then "/var/", and the ticdir "/var/tic/".
        out.pop_back();
        h.ticdir = platform::dir_part(out) + "tic/";
    }
}

void print_hatch_settings() {
    const hatch_settings& h = settings.hatch;
    if (!h.any() && h.links.empty()) {
        std::printf("  hatch           none\n");
        return;
    }
    // area points to the optional itself, so *area tests whether that kind was set and **area
    // would be its value.
    for (const auto& [kind, area] : {std::pair{"list", &h.list}, std::pair{"diff", &h.diff}}) {
        if (*area) {
            std::printf("  hatch %s      into %s%s%s\n", kind, (*area)->area.c_str(),
                        (*area)->description.empty() ? "" : ", desc ",
                        (*area)->description.c_str());
        }
    }
    std::printf("  hatch to        %zu link%s, flavour %s, busy links waited for %d s\n",
                h.links.size(), h.links.size() == 1 ? "" : "s", flavour_name(h.flavour),
                h.wait_seconds);
    for (const hatch_link& link : h.links) {
        std::printf("    %s%s\n", address_format(&link.address).c_str(),
                    link.password.empty() ? "" : " (with a password)");
        if (link.address.zone == 0) {
            log_line(log_level::error, "The link %s has no zone",
                     address_format(&link.address).c_str());
        }
        // The search covers only the links before this one, its index being its distance from the
        // start of the vector. Of three equal links the second and third are reported, the first
        // is not.
        if (&link != &h.links.front() &&
            std::any_of(h.links.begin(), h.links.begin() + (&link - h.links.data()),
                        [&](const hatch_link& l) { return l.address == link.address; })) {
            log_line(log_level::error, "The link %s is named twice; it is served once",
                     address_format(&link.address).c_str());
        }
    }
    std::printf("  outbound        %s\n", h.outbound ? h.outbound->c_str() : "none");
    std::printf("  ticdir          %s\n", h.ticdir ? h.ticdir->c_str() : "none");
    if (h.any() && h.links.empty()) {
        log_line(log_level::error, "A hatch without links: no \"hatchto\" line");
    }
    if (h.any() && !h.outbound) {
        log_line(log_level::error, "A hatch without an outbound: no \"outbound\" line");
    }
    if (h.outbound && !platform::is_directory(*h.outbound)) {
        // Not made: a wrong path would hatch into a folder that no mailer reads.
        log_line(log_level::error, "The outbound %s does not exist", h.outbound->c_str());
    }
    if (h.any() && settings.netaddress.zone == 0) {
        log_line(log_level::error, "A hatch without a zone in \"netaddress\"");
    }
    // The other checks ask whether anything is hatched; this one concerns the diff alone, which
    // needs "outdiff" to have a file.
    if (h.diff && !settings.outdiff) {
        log_line(log_level::error, "\"hatch diff\" without \"outdiff\": no nodediff to hatch");
    }
}

} // namespace maker
