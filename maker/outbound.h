// The binkley-style outbound that binkd sends from: where a link's flow file and busy
// flag are, the busy flag taken and given back, and lines appended to a flow file so
// that each is whole or absent.
#pragma once

#include "maker/maker.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace maker {

// The folder of a link's files, ending in "/": the outbound itself for the own zone,
// its sibling "NAME.zzz" for another zone (zone in three lower-case hex digits), and
// in either the boss's "NNNNnnnn.pnt/" for a point.
std::string link_folder(const std::string& outbound, int own_zone, const fido_address& link);
// The name of the link's files without extension: net and node in four hex digits each,
// or "0000pppp" for a point.
std::string link_stem(const fido_address& link);
// The extension of a flow file of the flavour: "flo", "clo" or "hlo".
const char* flow_extension(int flavour);
// The flow file and the busy flag of a link.
std::string flow_path(const std::string& outbound, int own_zone, const fido_address& link,
                      int flavour);
std::string busy_path(const std::string& outbound, int own_zone, const fido_address& link);

enum class busy_take { taken, held, failed };
// Makes the busy flag with exclusive create, holding this process's id; held when
// another has it, failed (errno set) when it cannot be made.
busy_take take_busy(const std::string& path);
// Removes a busy flag this process made; false (errno set) when it cannot.
bool give_busy(const std::string& path);
// Removes the busy flag at path, one that this site's run made, when it holds the id of
// a process that is gone or nothing at all; true when it removed one.
bool remove_if_stale(const std::string& path);

// A flow file open for appending, with its length before the append.
struct flow_append {
    int fd = -1;
    off_t old_size = 0;
    bool created = false; // the flow file is new (its folder needs a sync)
    std::string path;
};
// Appends the lines (each without a line end) to the flow file at path: with CR LF in a
// new file or one whose first line ends so, else with LF; a last line without an end
// gets one first. The file stays open in out for the sync. False (errno set) when the
// lines cannot be appended whole: what was appended is cut off again.
bool append_flow_lines(const std::string& path, const std::vector<std::string>& lines,
                       flow_append& out);
// Cuts an appended flow file back to its old length (when its sync failed).
void take_back_append(const flow_append& append);
// Closes the descriptor of an append.
void close_append(flow_append& append);

} // namespace maker
