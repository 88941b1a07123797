// PLACEHOLDER: this part of the maker is being written; these empty bodies only keep the
// program linkable until it lands.
#include "maker/maker.h"
const char* const segment_type_names[6] = {"POINT", "NODE", "HUB", "NETWORK", "REGION", "ZONE"};
const int head_keyword[6] = {5, 4, 3, 2, 1, 0};
void newest_file(std::string&) {}
int check_header(const std::string&, const segment_entry&) { return 0; }
int check_update(const std::string&, const std::string&, const fido_address&) { return 1; }
void take_updates() {}
