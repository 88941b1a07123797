// The netmail of brindle: notices, receipts, the submit message and the queue.
#pragma once

#include "maker/maker.h"
#include "msgbase/msgbase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace maker {

enum netmail_mode { netmail_formatted = 0, netmail_literal = 1 };

// Start-up of the message-base library; then the messages waiting in the netmail queue
// are stored, in their order, before any message of this run.
void netmail_open_api();
void netmail_close_api();
// The longest subject a netmail header holds; a submit's subject is the path.
constexpr std::size_t netmail_subject_room = 71;
// The attributes of a message that this site files for itself to read: sent and local,
// so that it is not sent anywhere.
constexpr std::uint32_t attr_self_copy = msgbase::attr_sent | msgbase::attr_local;
void netmail_begin(const fido_address& destination, const std::string& subject,
                   std::uint32_t attributes);
void netmail_printf(netmail_mode mode, const char* text, ...) __attribute__((format(printf, 2, 3)));
// True when the message was stored in the area or waits whole in the netmail queue.
// Between netmail_hold and netmail_release a message is only collected.
bool netmail_send();
// From now on netmail_send collects the messages for netmail_release.
void netmail_hold();
// The number of messages collected since netmail_hold.
std::size_t netmail_held();
// Stores the collected messages together, in their order (those that cannot be stored
// go into the netmail queue), and ends the collecting. For each message: true when it
// was stored or waits whole in the queue. prepare is called once, before any of them is
// flushed to disk; when it returns false, none is stored or queued.
std::vector<bool> netmail_release(const std::function<bool()>& prepare);
std::string make_control_info(const std::string& kludge_lines);
// True when the notification was stored (or none was due).
bool notify_errors(const std::string& path, const fido_address& addressee);
// The same with the report already made (the lines that the entry check wrote, see
// check_update_file), nothing read back; without a report the notice tells of a severe
// error at this site. False, with a level-5 line, when it was not stored or could not
// be made whole.
bool notify_errors(const std::string& path, const std::string* report,
                   const fido_address& addressee);
bool notify_receipt(const std::string& path, const fido_address& addressee);
// The error notice for an update file refused as a whole (an archive that cannot be
// taken in): name is the file's, problem the line that says why.
bool notify_refusal(const std::string& name, const std::string& problem,
                    const fido_address& addressee);

} // namespace maker
