// AI material and what the AI may read.
#include "assist/material.h"

#include <algorithm>
#include <map>
#include <set>

#include "ai/errors.h"
#include "assist/dates.h"
#include "base/utf8.h"
#include "classify/visible.h"
#include "routing/routing.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/messages.h"
#include "store/priority.h"
#include "store/settings.h"

namespace velmio::assist {

namespace {

using Json = nlohmann::json;

// A conversation shares 12,000 characters evenly among its messages, but none gets less than 800.
// The two meet at 15 messages, so a longer conversation can exceed 12,000: 20 messages may give
// 16,000.
constexpr std::size_t kMaterialChars = 12'000;
constexpr std::size_t kLeastChars = 800;

CoreError blocked(std::string_view message) { return ai::ai_error(ai::kBlocked, message); }

// Characters that show nothing but could split or hide a word from a reader of the prompt.
bool invisible(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF || c == 0x00AD || c == 0x034F;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Whether `s` at `at` starts with `word` in ASCII letters of any case.
bool starts_folded(std::string_view s, std::size_t at, std::string_view word) {
  // `at` must not be past the end of `s`, or this unsigned subtraction wraps round and the loop
  // reads out of range. Only the letters of `s` are folded, so `word` has to be given in lower
  // case.
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// `after` is the index just behind a "<" and may equal the size. Only the start of the name is
// compared, so "<emails" and "</Event" both count as markers.
bool opens_marker(std::string_view s, std::size_t after) {
  if (after < s.size() && s[after] == '/') ++after;
  return starts_folded(s, after, "email") || starts_folded(s, after, "event");
}

// Builds the result in a second string and goes on behind each hit, so text that was put in is not
// searched again. `from` must not be empty: `at` would then stop advancing and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, at)) {
    out.append(s, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(s, at, std::string::npos);
  s = std::move(out);
}

// The same email can lie in two folders under two ids, so an equal Message-ID counts as the same
// message too. A message without a Message-ID is matched by id alone.
bool present(const std::vector<MessageDetail>& messages, const MessageDetail& m) {
  return std::any_of(messages.begin(), messages.end(), [&m](const MessageDetail& kept) {
    return kept.id == m.id || (m.rfc_id && kept.rfc_id == m.rfc_id);
  });
}

}  // namespace

// ---- the feature gate and the read rules ----

CoreError no_credential() { return ai::ai_error(ai::kKey, "Connect an AI plan or key in Settings › AI first."); }

CoreError turned_off() { return ai::ai_error(ai::kOff, "This is turned off in Settings › AI."); }

Result<std::string> ai_key_for(const Services& services, std::string_view feature) {
  // The lookup is wrapped in a function so that routing isn't asked for a credential while the
  // feature is off.
  return ai_key_for(services.store, feature, [&services] { return routing::ai_credential(services); });
}

Result<std::string> ai_key_for(const Store& store, std::string_view feature,
                               const std::function<Result<std::optional<std::string>>()>& credential_of) {
  auto value = store::effective_setting(store, feature);
  if (!value) return fail(value.error());
  // Any value other than exactly "on" counts as off, and this is tested before the credential, so
  // a user with the feature off and no key is told about the switch.
  if (*value != "on") return fail(turned_off());
  auto credential = credential_of();
  if (!credential) return fail(credential.error());
  // Two layers are opened here: a failed lookup is passed on above as its own error, while a
  // lookup that worked but found nothing becomes the "connect a plan or key" refusal.
  if (!*credential) return fail(no_credential());
  return std::move(**credential);
}

// The two preferences don't combine: on a team's shared inbox the value of ai_allowed has no
// effect, and on a personal one shared_ai_allowed has none.
bool ai_switch(const Account& account) {
  return account.prefs.team_shared ? account.prefs.shared_ai_allowed : account.prefs.ai_allowed;
}

bool ai_may_read(const Account& account, std::string_view role, std::string_view path) {
  // Tested before the account's preferences, so no setting can open these three folders to this
  // test. A caller that needs them has to pass readable_thread_where a test of its own.
  if (role == "drafts" || role == "trash" || role == "junk") return false;
  if (!ai_switch(account)) return false;
  const auto& skipped = account.prefs.ai_skip_folders;
  // The whole path has to match: with "Work" in the list, "Work" is skipped but "Work/Clients" is
  // not.
  return std::find(skipped.begin(), skipped.end(), path) == skipped.end();
}

CoreError not_readable(const Account& account, bool switch_on) {
  if (switch_on) return blocked("AI isn't allowed to read this. You can change that in Settings › AI.");
  if (account.prefs.team_shared) {
    return blocked(
        "AI is off for this inbox, which your team shares. You can turn it on in Settings › AI › What AI may read.");
  }
  return blocked("AI is off for this inbox. You can turn it on in Settings › AI › What AI may read.");
}

bool is_encrypted(const MessageDetail& message) {
  // A message whose body was never stored gives false, which means "not known to be encrypted".
  // That is why callers that fetch bodies ask again afterwards.
  return message.body && message.body->pgp && message.body->pgp->encrypted;
}

Result<void> refuse_encrypted(std::span<const MessageDetail> messages) {
  if (std::any_of(messages.begin(), messages.end(), is_encrypted)) {
    return fail(blocked("This email is encrypted, so it isn't sent to AI."));
  }
  return {};
}

// ---- loading a conversation ----

Result<std::vector<MessageDetail>> readable_thread_where(const Store& store, std::int64_t account_id,
                                                         std::string_view thread_key, const ReadTest& may_read,
                                                         bool risky_allowed) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto folders = store::list_folders(store, account_id);
  if (!folders) return fail(folders.error());
  auto thread = store::real_thread(store, account_id, thread_key);
  if (!thread) return fail(thread.error());

  // Without a folder this gives the ordinary view of the conversation. Copies in trash and junk
  // are added by the loop below, for the folders the test allows.
  auto messages = store::get_thread(store, account_id, *thread, std::nullopt);
  if (!messages) return fail(messages.error());
  for (const Folder& folder : *folders) {
    if (folder.role != "trash" && folder.role != "junk") continue;
    // ai_may_read refuses both roles, so for readable_thread this loop adds nothing; it matters
    // only for a caller whose own test allows trash or junk.
    if (!may_read(*account, folder.role, folder.path)) continue;
    auto seen_there = store::get_thread(store, account_id, *thread, folder.id);
    if (!seen_there) return fail(seen_there.error());
    for (MessageDetail& m : *seen_there) {
      // Compared with the growing list, so a message found in both trash and junk is also added
      // once. The copy from the ordinary view wins because it is there first.
      if (!present(*messages, m)) messages->push_back(std::move(m));
    }
  }
  // The added copies sit at the end of the list, so it has to be put in date order again. Being
  // stable, the sort leaves messages with the same date in the order they were loaded.
  std::stable_sort(messages->begin(), messages->end(),
                   [](const MessageDetail& a, const MessageDetail& b) { return a.date < b.date; });

  // The map points into `folders`, which must stay unchanged while the map is in use.
  std::map<std::int64_t, const Folder*> by_id;
  for (const Folder& folder : *folders) by_id[folder.id] = &folder;
  std::vector<MessageDetail> out;
  for (MessageDetail& m : *messages) {
    const auto folder = by_id.find(m.folder_id);
    // The folder is tested before the risk, so a suspicious message in a folder that may not be
    // read is just dropped. The other way round, it would block a conversation it isn't part of.
    if (folder == by_id.end() || !may_read(*account, folder->second->role, folder->second->path)) continue;
    if (m.risk >= 1 && !risky_allowed) {
      return fail(blocked("This conversation looks suspicious, so it isn't sent to AI."));
    }
    out.push_back(std::move(m));
  }
  // Reached both when the test refused every message and when the conversation had none. The state
  // of the switch decides which wording the user sees.
  if (out.empty()) return fail(not_readable(*account, ai_switch(*account)));
  return out;
}

Result<std::vector<MessageDetail>> readable_thread(const Store& store, std::int64_t account_id,
                                                   std::string_view thread_key) {
  return readable_thread_where(store, account_id, thread_key, ai_may_read, false);
}

// Takes the list by value, so a caller can move its messages in and get the same ones back filled.
// Stored bodies are kept and not fetched again.
Result<std::vector<MessageDetail>> with_bodies(std::vector<MessageDetail> messages, const FetchBody& fetch) {
  for (MessageDetail& m : messages) {
    if (m.body) continue;
    auto body = fetch(m.id);
    if (!body) return fail(body.error());
    m.body = std::move(*body);
  }
  return messages;
}

Result<std::string> thread_material(const Store& store, const FetchBody& fetch, std::int64_t account_id,
                                    std::string_view thread_key) {
  auto messages = readable_thread(store, account_id, thread_key);
  if (!messages) return fail(messages.error());
  // Refused before the fetch as well, so a known encrypted message is never downloaded for nothing.
  if (auto clear = refuse_encrypted(*messages); !clear) return fail(clear.error());
  auto whole = with_bodies(std::move(*messages), fetch);
  if (!whole) return fail(whole.error());
  // The first check could not judge messages without a stored body. Now that each has one, a
  // message that turns out to be encrypted still stops the call before any text is made.
  if (auto clear = refuse_encrypted(*whole); !clear) return fail(clear.error());
  return as_material(*whole);
}

// Tells two outcomes apart: an error means the store could not be read, while an empty answer
// means the message exists but must not be used, so a caller can leave it out and go on.
Result<std::optional<std::pair<Json, MessageDetail>>> source_for_ai(const Store& store, std::int64_t message_id) {
  using Answer = std::optional<std::pair<Json, MessageDetail>>;
  auto message = store::message_detail(store, message_id);
  if (!message) return fail(message.error());
  auto account = store::account(store, message->account_id);
  if (!account) return fail(account.error());
  // Only the message's own folder: the whole list counts every folder's unread conversations,
  // and a chat asks this of up to 20 messages in turn.
  auto folder = store::folder_role_and_path(store, message->folder_id);
  if (!folder) return fail(folder.error());
  if (!*folder) return Answer{};
  const auto& [role, path] = **folder;
  if (message->risk >= 1 || !ai_may_read(*account, role, path) || is_encrypted(*message)) return Answer{};
  // Built before the message is moved into the answer, because message_source reads its fields.
  Json source = message_source(*message);
  return Answer{std::pair{std::move(source), std::move(*message)}};
}

Result<std::vector<std::string>> how_they_write(const Store& store, std::int64_t account_id, std::int64_t count) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  // An empty list and not a refusal: writing samples are an extra, and a caller can go on without
  // them.
  if (!ai_switch(*account)) return std::vector<std::string>{};
  return store::how_they_write_where(store, account_id, count, account->prefs.ai_skip_folders);
}

// ---- the text a prompt gets ----

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  // `at` moves by whole characters, so the cut never falls inside one: the first 2 characters of
  // "héllo" are the 3 bytes of "hé". The view lives only as long as the text behind `s`.
  for (std::size_t i = 0; i < n && at < s.size(); ++i) utf8::next_char(s, at);
  return s.substr(0, at);
}

std::string who(const Addr& address) {
  if (address.name.empty()) return address.address;
  return address.name + " <" + address.address + ">";
}

std::string plain_of(const MessageDetail& message) {
  if (!message.body) return {};
  const Body& body = *message.body;
  std::string text;
  if (body.html && !blank(*body.html)) text = visible::visible_text(*body.html);
  // Also used when the HTML is not blank but shows no text, such as a body holding only an image.
  if (text.empty() && body.text) text = *body.text;

  // Written again character by character, ill-formed bytes as U+FFFD: copying them as they were
  // would let the bytes on either side of a removed character join into a new invisible one.
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = utf8::next_char(text, at);
    if (!invisible(c)) utf8::append(out, c);
  }
  return out;
}

std::string neutral(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // One character replaces another, so the length stays the same and the index remains right.
    // "</email>" inside a mail becomes "[/email>" and can't end the element that as_material puts
    // around it.
    if (out[i] == '<' && opens_marker(out, i + 1)) out[i] = '[';
  }
  // Unlike the markers, these two phrases are matched with their exact capitals.
  replace_all(out, "Note from the person", "(quoted) ");
  replace_all(out, "Question:", "(quoted) ");
  return out;
}

std::string as_material(std::span<const MessageDetail> messages) {
  if (messages.empty()) return {};
  // The empty list has returned above, so this never divides by zero. 3 messages get 4,000
  // characters each; 20 would get 600 and are raised to 800.
  const std::size_t n = std::max(kLeastChars, kMaterialChars / messages.size());
  std::string out;
  for (const MessageDetail& m : messages) {
    const std::string plain = plain_of(m);
    std::string from = who(m.from);
    // The sender goes inside a quoted attribute, and a double quote in the name would end it
    // early.
    std::replace(from.begin(), from.end(), '"', '\'');
    out += "<email from=\"" + neutral(from) + "\" date=\"" + day_text(m.date) + "\">\n";
    // Cut first and neutralised second. None of neutral's replacements is longer than what it
    // replaces, so the result stays within `n` characters.
    out += neutral(first_chars(plain, n));
    out += "\n</email>\n";
  }
  return out;
}

// The text isn't shortened here, so a caller with a size limit has to cut it first.
std::string event_material(std::int64_t passage_id, std::string_view subject, std::string_view text) {
  return "<event id=\"" + std::to_string(passage_id) + "\">\nTitle: " + neutral(subject) + "\n" + neutral(text) +
         "\n</event>\n";
}

Json message_source(const MessageDetail& message) {
  return Json{{"id", message.id},
              {"account_id", message.account_id},
              {"thread_id", message.thread_id},
              {"folder_id", message.folder_id},
              {"subject", message.subject},
              {"from", message.from.name.empty() ? message.from.address : message.from.name},
              {"date", message.date}};
}

Json event_source(std::int64_t passage_id, std::string_view subject, std::string_view from, std::int64_t date) {
  // Has the same keys as message_source, with 0 and "" where an event has no value. "source_type"
  // is what tells the two apart, since the id here is a passage's and not a message's.
  return Json{{"id", passage_id}, {"account_id", 0},  {"thread_id", ""},       {"folder_id", 0},
              {"subject", subject}, {"from", from},   {"date", date},         {"source_type", "event"}};
}

// Each text goes in whole as a JSON value, with no share of kMaterialChars and no <email> element
// around it. Sender, recipients, subject and date are listed for an encrypted message too.
Json tools_conversation(std::span<const MessageDetail> messages, bool attachments) {
  Json out = Json::array();
  for (const MessageDetail& m : messages) {
    const bool encrypted = is_encrypted(m);
    Json to = Json::array();
    for (const Addr& a : m.to) to.push_back(who(a));
    Json item{{"message_id", m.id}, {"from", who(m.from)}, {"to", std::move(to)},
              {"subject", m.subject}, {"date", m.date},    {"text", encrypted ? std::string() : plain_of(m)}};
    if (encrypted) {
      item["encrypted"] = true;
      item["note"] = "This email is encrypted, so it isn't sent to AI.";
    }
    if (attachments) {
      Json files = Json::array();
      if (!encrypted && m.body) {
        for (const AttachmentInfo& a : m.body->attachments) {
          // A file shown inside the text isn't listed, nor is one without a part number, since
          // "part" is a field each entry must carry.
          if (a.inline_ || !a.part) continue;
          files.push_back(Json{{"part", *a.part}, {"name", a.name}, {"type", a.mime}, {"size", a.size}});
        }
      }
      // Set even when the list is empty, so with `attachments` on the key is there for encrypted
      // messages and those without a body as well.
      item["attachments"] = std::move(files);
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace velmio::assist
