// The commands of the user's word on spam: their argument and answer records, the field tables
// (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "actions/commands.h"
#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "spam/spam.h"
#include "store/spam.h"

namespace velmio {

struct Services;

// A sender to take off a list: "blocked", "trusted" or "sorted".
struct UnlistArg {
  std::string address;
  std::string kind;
};

// A sender whose mail always goes on a tab: "general", "newsletters" or "promotions".
struct SortSenderArg {
  std::string address;
  std::string category;
};

struct SpamMarkArg {
  std::vector<BulkThread> threads;
  bool block = false;
};

struct SpamClearArg {
  std::vector<BulkThread> threads;
};

// The user's answer for a first-time sender: let in (`allow`) or block.
struct AddressDecision {
  std::string address;
  bool allow = false;
};

// The senders of one folder.
struct SenderList {
  std::int64_t folder_id = 0;
};

// One sender's conversations in a folder: the held ones (`screened`) or the others.
struct FromList {
  std::int64_t folder_id = 0;
  std::string address;
  bool screened = false;
};

// The answer of "screener_decide": {"allowed": allow}.
struct ScreenerDecided {
  bool allowed = false;
};

// The answer of "sort_sender": {"saved": true}.
struct SenderSorted {
  bool saved = true;
};

const std::array<rd::Field<UnlistArg>, 2>& record_fields(UnlistArg*);
const std::array<rd::Field<SortSenderArg>, 2>& record_fields(SortSenderArg*);
const std::array<rd::Field<SpamMarkArg>, 2>& record_fields(SpamMarkArg*);
const std::array<rd::Field<SpamClearArg>, 1>& record_fields(SpamClearArg*);
const std::array<rd::Field<SenderSorted>, 1>& record_fields(SenderSorted*);
const std::array<rd::Field<AddressDecision>, 2>& record_fields(AddressDecision*);
const std::array<rd::Field<SenderList>, 1>& record_fields(SenderList*);
const std::array<rd::Field<FromList>, 3>& record_fields(FromList*);
const std::array<rd::Field<ScreenerDecided>, 1>& record_fields(ScreenerDecided*);

// The names the command schema gives the records.
inline std::string_view record_name(UnlistArg*) { return "UnlistArg"; }
inline std::string_view record_name(SortSenderArg*) { return "SortSenderArg"; }
inline std::string_view record_name(SpamMarkArg*) { return "SpamMarkArg"; }
inline std::string_view record_name(SpamClearArg*) { return "SpamClearArg"; }
inline std::string_view record_name(SenderSorted*) { return "SenderSorted"; }
inline std::string_view record_name(AddressDecision*) { return "AddressDecision"; }
inline std::string_view record_name(SenderList*) { return "SenderList"; }
inline std::string_view record_name(FromList*) { return "FromList"; }
inline std::string_view record_name(ScreenerDecided*) { return "ScreenerDecided"; }

namespace spam {

// The answers' tables live beside their records, where the record readers look for them.
const std::array<rd::Field<SenderLists>, 3>& record_fields(SenderLists*);
const std::array<rd::Field<Examples>, 3>& record_fields(Examples*);
const std::array<rd::Field<Report>, 4>& record_fields(Report*);
inline std::string_view record_name(SenderLists*) { return "SenderLists"; }
inline std::string_view record_name(Examples*) { return "SpamExamples"; }
inline std::string_view record_name(Report*) { return "SpamReport"; }

namespace cmd {

Result<SenderLists> spam_lists(const Services& s);
Result<SenderLists> spam_unlist(const Services& s, UnlistArg a);
Result<SenderSorted> sort_sender(const Services& s, SortSenderArg a);
// The moves go through the account's server as "bulk_threads" does.
Result<actions::BulkDone> spam_mark(const Services& s, SpamMarkArg a);
// "Not spam" waits for a spam move of the account under way (newmail::InboxGates).
Result<actions::BulkDone> spam_clear(const Services& s, newmail::InboxGates& gates, SpamClearArg a);
Result<Report> spam_report(const Services& s);
Result<ScreenerDecided> screener_decide(const Services& s, AddressDecision a);
Result<std::vector<store::SenderRow>> screener_list(const Services& s);
Result<std::vector<store::SenderRow>> list_senders(const Services& s, SenderList a);
Result<std::vector<ThreadSummary>> list_from(const Services& s, FromList a);

}  // namespace cmd
}  // namespace spam
}  // namespace velmio
