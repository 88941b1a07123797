// PLACEHOLDER: this part of the maker is being written; these empty bodies only keep the
// program linkable until it lands.
#include "maker/maker.h"
const char* const month_names[12] = {"January", "Febrary", "March",     "April",   "May",      "June",
                                     "July",    "August",  "September", "October", "November", "December"};
void make_nodelist() {}
void append_file(platform::text_file&, const std::string&, bool) {}
