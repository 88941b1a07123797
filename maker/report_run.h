// The change report of each published issue.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

// The text report beside the page: FILE with ".txt" in place of an ".html" or ".htm"
// extension, else with ".txt" appended.
std::string report_text_path(const std::string& html_path);
// The data beside the page: FILE with ".json" in its place, the same way.
std::string report_json_path(const std::string& html_path);
// After the issue at issue_path is published: compares it with the previous issue (the
// one at previous_path, else the newest issue kept under the outfile name), writes the
// report and sends it, as the settings ask. Failures are logged and change nothing else.
void write_change_report(const std::string& issue_path, const std::string& previous_path);

} // namespace maker
