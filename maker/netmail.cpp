// PLACEHOLDER: this part of the maker is being written; these empty bodies only keep the
// program linkable until it lands.
#include "maker/maker.h"
void netmail_open_api() {}
void netmail_close_api() {}
void netmail_begin(const fido_address&, const std::string&, std::uint32_t) {}
void netmail_printf(int, const char*, ...) {}
void netmail_send() {}
std::string make_control_info(const std::string&) { return {}; }
void notify_errors(const std::string&, const fido_address&) {}
void notify_receipt(const std::string&, const fido_address&) {}
