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

// The answer of "sort_sender": {"saved": true}.
struct SenderSorted {
  bool saved = true;
};

const std::array<rd::Field<UnlistArg>, 2>& record_fields(UnlistArg*);
const std::array<rd::Field<SortSenderArg>, 2>& record_fields(SortSenderArg*);
const std::array<rd::Field<SpamMarkArg>, 2>& record_fields(SpamMarkArg*);
const std::array<rd::Field<SpamClearArg>, 1>& record_fields(SpamClearArg*);
const std::array<rd::Field<SenderSorted>, 1>& record_fields(SenderSorted*);

// The names the command schema gives the records.
inline std::string_view record_name(UnlistArg*) { return "UnlistArg"; }
inline std::string_view record_name(SortSenderArg*) { return "SortSenderArg"; }
inline std::string_view record_name(SpamMarkArg*) { return "SpamMarkArg"; }
inline std::string_view record_name(SpamClearArg*) { return "SpamClearArg"; }
inline std::string_view record_name(SenderSorted*) { return "SenderSorted"; }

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
Result<actions::BulkDone> spam_clear(const Services& s, SpamClearArg a);
Result<Report> spam_report(const Services& s);

}  // namespace cmd
}  // namespace spam
}  // namespace velmio
