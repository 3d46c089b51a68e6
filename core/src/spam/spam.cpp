// The sender lists, marking spam and not spam, and the spam report.
#include "spam/spam.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/text.h"
#include "classify/word_model.h"
#include "model/derived.h"
#include "newmail/priority.h"
#include "newmail/word_model.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/follow.h"
#include "store/lists.h"
#include "store/messages.h"
#include "store/settings.h"
#include "services/services.h"
#include "store/spam.h"
#include "vault/vault.h"

namespace velmio::spam {

namespace {

// Every row under `prefix`, in key order, with the prefix cut off.
template <class F>
void under_prefix(const std::map<std::string, std::string>& rows, std::string_view prefix, F&& each) {
  for (auto it = rows.lower_bound(std::string(prefix)); it != rows.end() && it->first.starts_with(prefix); ++it)
    each(it->first.substr(prefix.size()), it->second);
}

std::string key(std::string_view prefix, std::string_view address) {
  std::string k(prefix);
  k += address;
  return k;
}

// The address form of the sender commands: trimmed, then lower-cased.
std::string address_form(std::string_view address) { return text::lower(text::trim(address)); }

std::set<std::string> words_of_copy(const MailToCheck& copy) {
  std::string text = copy.subject;
  text += ' ';
  text += copy.text;
  return words_of(text);
}

// The work shared by mark and clear for one conversation: its account's own addresses and its
// copies; an unknown account is the store's NotFound.
struct Conversation {
  std::set<std::string> own;
  std::vector<MailToCheck> copies;
};

Result<Conversation> read_conversation(const Store& store, const BulkThread& thread) {
  auto account = store::account(store, thread.account_id);
  if (!account) return fail(account.error());
  Conversation out{newmail::my_addresses(store, *account), {}};
  auto copies = copies_in(store, thread);
  if (!copies) return fail(copies.error());
  out.copies = std::move(*copies);
  return out;
}

}  // namespace

Result<SenderLists> sender_lists(const Store& store) {
  auto rows = store::all_settings(store);
  if (!rows) return fail(rows.error());
  SenderLists out;
  under_prefix(*rows, kBlockPrefix, [&](std::string address, const std::string&) {
    out.blocked.push_back(std::move(address));
  });
  under_prefix(*rows, kSafePrefix, [&](std::string address, const std::string&) {
    out.trusted.push_back(std::move(address));
  });
  under_prefix(*rows, kSortPrefix, [&](std::string address, const std::string& tab) {
    out.sorted.emplace(std::move(address), tab);
  });
  return out;
}

Result<SenderLists> unlist(const Services& s, std::string_view address, std::string_view kind) {
  const Store& store = s.store;
  std::string_view prefix;
  if (kind == "blocked") {
    prefix = kBlockPrefix;
  } else if (kind == "trusted") {
    prefix = kSafePrefix;
  } else if (kind == "sorted") {
    prefix = kSortPrefix;
  } else {
    return fail(CoreError::bad_request());
  }
  if (auto gone = store::delete_setting(store, key(prefix, address_form(address))); !gone) return fail(gone.error());
  if (auto published = filter_changed(s); !published) return fail(published.error());
  return sender_lists(store);
}

Result<void> sort_sender(const Services& s, std::string_view address, std::string_view category) {
  const Store& store = s.store;
  if (category != "general" && category != "newsletters" && category != "promotions")
    return fail(CoreError::bad_request());
  const std::string sender = address_form(address);
  // No address would put all mail without a sender on the tab, here and on every device.
  if (sender.empty()) return fail(CoreError::bad_request());
  if (auto kept = store::set_setting(store, key(kSortPrefix, sender), category); !kept) return fail(kept.error());
  if (auto tabbed = store::set_sender_category(store, sender, category); !tabbed) return fail(tabbed.error());
  return filter_changed(s);
}

Result<void> filter_changed(const Services& s) {
  const Store& store = s.store;
  auto words = store::top_words(store, kSharedWords);
  if (!words) return fail(words.error());
  Json snapshot = Json::array();
  for (const WordCount& w : *words) snapshot.push_back(Json::array({w.word, w.spam, w.good}));
  // A word the store holds came from words_of, so it is UTF-8; replacing is only a guard.
  const std::string text = snapshot.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto kept = store::set_setting(store, kFilterWords, text); !kept) return fail(kept.error());
  return vault::settings_changed(s);
}

Result<std::vector<MailToCheck>> copies_in(const Store& store, const BulkThread& thread) {
  return store::thread_mail(store, thread.account_id, thread.thread_id, thread.folder_id);
}

Result<actions::BulkDone> mark(const Services& s, const MoveThreads& move, const std::vector<BulkThread>& threads,
                               bool block) {
  const Store& store = s.store;
  const std::vector<Reason> reasons{
      Reason{block ? "You blocked this sender." : "You marked this as spam.", false}};
  for (const BulkThread& thread : threads) {
    auto conversation = read_conversation(store, thread);
    if (!conversation) return fail(conversation.error());
    for (const MailToCheck& copy : conversation->copies) {
      // The stored sender lower-cased but not trimmed: the row names the address as stored.
      const std::string sender = text::lower(copy.from_addr);
      if (conversation->own.contains(sender)) continue;
      if (auto r = store::learn(store, copy.message_key, words_of_copy(copy), true); !r) return fail(r.error());
      if (auto r = store::save_verdict(store, copy.message_key, 99, 2, reasons); !r) return fail(r.error());
      if (auto r = store::mark_auto_moved(store, copy.message_key); !r) return fail(r.error());
      // Mail without a sender names nobody: a bare "block:" row would catch all such mail.
      if (sender.empty()) continue;
      if (auto r = store::delete_setting(store, key(kSafePrefix, sender)); !r) return fail(r.error());
      if (block) {
        if (auto r = store::set_setting(store, key(kBlockPrefix, sender), "on"); !r) return fail(r.error());
      }
    }
  }
  auto moved = move(threads, "junk");
  if (!moved) return fail(moved.error());
  // The snapshot travels with the next change that publishes; the mark itself is done.
  (void)filter_changed(s);
  return moved;
}

namespace {

// Where "Not spam" finds a conversation: where the list showed it, or, with no copy left there,
// in its account's junk folder. The spam move of a pass may have taken it there after the list
// was drawn (a row waiting to move is pressed just as it moves), and the press must still bring
// it back and trust its sender rather than do nothing. A conversation id names the moved copies
// too; a single message's key named the inbox copy, which the move deleted, so its moved copy is
// found by the message key the move noted.
Result<std::pair<BulkThread, Conversation>> conversation_to_clear(const Store& store, newmail::InboxGates& gates,
                                                                  const BulkThread& thread) {
  auto conversation = read_conversation(store, thread);
  if (!conversation) return fail(conversation.error());
  if (!conversation->copies.empty()) return std::pair{thread, std::move(*conversation)};
  std::optional<std::string> moved_key;
  if (const auto id = store::message_key_id(thread.thread_id)) moved_key = gates.spam_moved_key(*id);
  auto folders = store::list_folders(store, thread.account_id);
  if (!folders) return fail(folders.error());
  for (const Folder& f : *folders) {
    if (f.role != "junk" || f.id == thread.folder_id) continue;
    BulkThread in_junk = thread;
    in_junk.folder_id = f.id;
    if (moved_key) {
      auto copy = store::copy_in_folder(store, f.id, *moved_key);
      if (!copy) return fail(copy.error());
      if (!*copy) continue;
      in_junk.thread_id = "msg:" + std::to_string(**copy);
    }
    auto there = read_conversation(store, in_junk);
    if (!there) return fail(there.error());
    if (!there->copies.empty()) return std::pair{in_junk, std::move(*there)};
  }
  return std::pair{thread, std::move(*conversation)};
}

}  // namespace

Result<actions::BulkDone> clear(const Services& s, newmail::InboxGates& gates, const MoveThreads& move,
                                const std::vector<BulkThread>& threads) {
  const Store& store = s.store;
  std::vector<BulkThread> in_junk;
  for (const BulkThread& listed : threads) {
    // Found and reset in the turn of the account's spam move: once reset, no later move takes
    // the mail, and a move under way has finished and noted what it took.
    const std::shared_ptr<std::mutex> turn = gates.spam_move_gate(listed.account_id);
    const std::lock_guard<std::mutex> hold(*turn);
    auto found = conversation_to_clear(store, gates, listed);
    if (!found) return fail(found.error());
    const BulkThread& thread = found->first;
    const Conversation* conversation = &found->second;
    for (const MailToCheck& copy : conversation->copies) {
      const std::string sender = text::lower(copy.from_addr);
      if (auto r = store::learn(store, copy.message_key, words_of_copy(copy), false); !r) return fail(r.error());
      if (auto r = store::save_verdict(store, copy.message_key, 0, 0, {}); !r) return fail(r.error());
      if (auto r = store::mark_auto_moved(store, copy.message_key); !r) return fail(r.error());
      if (sender.empty() || conversation->own.contains(sender)) continue;
      if (auto r = store::delete_setting(store, key(kBlockPrefix, sender)); !r) return fail(r.error());
      if (auto r = store::set_setting(store, key(kSafePrefix, sender), "on"); !r) return fail(r.error());
    }
    auto role = store::folder_role(store, thread.folder_id);
    if (!role) return fail(role.error());
    if (*role == "junk") in_junk.push_back(thread);
  }
  actions::BulkDone answer;
  if (!in_junk.empty()) {
    auto moved = move(in_junk, "inbox");
    if (!moved) return fail(moved.error());
    answer = std::move(*moved);
  }
  (void)filter_changed(s);
  return answer;
}

Result<bool> screener_decide(const Services& s, const MoveThreads& move, std::string_view address, bool allow) {
  const Store& store = s.store;
  const std::string sender = address_form(address);
  if (sender.empty()) return fail(CoreError::bad_request());
  if (allow) {
    if (auto r = store::set_setting(store, key(kScreenOkPrefix, sender), "on"); !r) return fail(r.error());
    if (auto r = store::clear_screened_for(store, sender); !r) return fail(r.error());
    if (auto r = vault::settings_changed(s); !r) return fail(r.error());
    return true;
  }
  auto held = store::screened_mail_from(store, sender);
  if (!held) return fail(held.error());
  if (held->empty()) {
    if (auto r = store::set_setting(store, key(kBlockPrefix, sender), "on"); !r) return fail(r.error());
    if (auto r = vault::settings_changed(s); !r) return fail(r.error());
    return false;
  }
  std::vector<BulkThread> threads;
  threads.reserve(held->size());
  for (const store::HeldMessage& m : *held)
    threads.push_back(BulkThread{m.account_id, "msg:" + std::to_string(m.message_id), m.folder_id});
  // Marked before released: released first, a failed mark would put suspected spam in the inbox.
  if (auto marked = mark(s, move, threads, true); !marked) return fail(marked.error());
  if (auto r = store::clear_screened_for(store, sender); !r) return fail(r.error());
  return false;
}

Result<Report> report(const Store& store) {
  Report out;
  auto risky = store::spam_report(store, kReportRows);
  if (!risky) return fail(risky.error());
  out.would_move = std::move(*risky);
  auto totals = store::learned_totals(store);
  if (!totals) return fail(totals.error());
  out.examples = Examples{totals->first, totals->second, newmail::kLeastTrained};
  auto problem = store::setting(store, "ai_last_problem");
  if (!problem) return fail(problem.error());
  out.ai_problem = std::move(*problem);
  auto mode = store::effective_setting(store, "spam_mode");
  if (!mode) return fail(mode.error());
  out.mode = std::move(*mode);
  return out;
}

}  // namespace velmio::spam
