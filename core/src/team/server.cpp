// The account server's team replies, and request paths.
#include "team/server.h"

#include "base/text.h"

namespace velmio::team {

using rd::Presence;

// {"version":0} and {"version":0,"blob":null} read alike, as a version without a vault, while a
// reply with no version is refused.
const std::array<rd::Field<VaultReply>, 2>& record_fields(VaultReply*) {
  static const std::array f{
      rd::field<&VaultReply::version>("version", Presence::Required),
      rd::field<&VaultReply::blob>("blob", Presence::Optional),
  };
  return f;
}

// The role is kept as the server's text, so a word unknown to this computer does not refuse the
// reply. Its meaning is judged where a right is needed, as manages_team does by comparing with
// "owner" and "admin".
const std::array<rd::Field<ServerMember>, 3>& record_fields(ServerMember*) {
  static const std::array f{
      rd::field<&ServerMember::user_id>("user_id", Presence::Required),
      rd::field<&ServerMember::email>("email", Presence::Required),
      rd::field<&ServerMember::role>("role", Presence::Required),
  };
  return f;
}

// name_sealed is read as plain text and not opened here, so a team list can be read before the
// team's key is at hand. The members are read through the ServerMember table above.
const std::array<rd::Field<ServerTeam>, 7>& record_fields(ServerTeam*) {
  static const std::array f{
      rd::field<&ServerTeam::id>("id", Presence::Required),
      rd::field<&ServerTeam::name_sealed>("name_sealed", Presence::Required),
      rd::field<&ServerTeam::role>("role", Presence::Required),
      rd::field<&ServerTeam::me>("me", Presence::Required),
      rd::field<&ServerTeam::members_version>("members_version", Presence::Required),
      rd::field<&ServerTeam::vault_version>("vault_version", Presence::Required),
      rd::field<&ServerTeam::members>("members", Presence::Required),
  };
  return f;
}

// {"teams":[]} is a person without teams, but {} is refused, so a reply lacking the list is not
// mistaken for an empty one.
const std::array<rd::Field<TeamsReply>, 1>& record_fields(TeamsReply*) {
  static const std::array f{
      rd::field<&TeamsReply::teams>("teams", Presence::Required),
  };
  return f;
}

// sending_until is the one Defaulted row and stands first, so in the array form its value has to
// be present for the later ones to keep their places. The Optional user ids keep "nobody" apart
// from an id of 0.
const std::array<rd::Field<ChangedThread>, 11>& record_fields(ChangedThread*) {
  static const std::array f{
      rd::field<&ChangedThread::sending_until>("sending_until", Presence::Defaulted),
      rd::field<&ChangedThread::thread_key>("thread_key", Presence::Required),
      rd::field<&ChangedThread::assignee>("assignee", Presence::Optional),
      rd::field<&ChangedThread::assigned_by>("assigned_by", Presence::Optional),
      rd::field<&ChangedThread::status>("status", Presence::Required),
      rd::field<&ChangedThread::status_at>("status_at", Presence::Required),
      rd::field<&ChangedThread::sent_count>("sent_count", Presence::Required),
      rd::field<&ChangedThread::last_sent_by>("last_sent_by", Presence::Optional),
      rd::field<&ChangedThread::last_sent_at>("last_sent_at", Presence::Required),
      rd::field<&ChangedThread::sending_by>("sending_by", Presence::Optional),
      rd::field<&ChangedThread::seq>("seq", Presence::Required),
  };
  return f;
}

// A deleted comment drops just its blob: id, thread_key and seq are still required, so the
// deletion can be matched to the comment it concerns.
const std::array<rd::Field<ChangedComment>, 6>& record_fields(ChangedComment*) {
  static const std::array f{
      rd::field<&ChangedComment::id>("id", Presence::Required),
      rd::field<&ChangedComment::thread_key>("thread_key", Presence::Required),
      rd::field<&ChangedComment::author>("author", Presence::Required),
      rd::field<&ChangedComment::blob>("blob", Presence::Optional),
      rd::field<&ChangedComment::created_at>("created_at", Presence::Required),
      rd::field<&ChangedComment::seq>("seq", Presence::Required),
  };
  return f;
}

// The version is required even when the blob is gone. It is the number a writer sends back as
// expected_version, by which a stale write is noticed.
const std::array<rd::Field<ChangedTemplate>, 4>& record_fields(ChangedTemplate*) {
  static const std::array f{
      rd::field<&ChangedTemplate::id>("id", Presence::Required),
      rd::field<&ChangedTemplate::blob>("blob", Presence::Optional),
      rd::field<&ChangedTemplate::version>("version", Presence::Required),
      rd::field<&ChangedTemplate::seq>("seq", Presence::Required),
  };
  return f;
}

// Unlike the three tables above, these entries have no seq and no id; a conversation, a person and
// a kind are all they carry.
const std::array<rd::Field<ChangedPresence>, 3>& record_fields(ChangedPresence*) {
  static const std::array f{
      rd::field<&ChangedPresence::thread_key>("thread_key", Presence::Required),
      rd::field<&ChangedPresence::user_id>("user_id", Presence::Required),
      rd::field<&ChangedPresence::kind>("kind", Presence::Required),
  };
  return f;
}

// The four lists must be there even when empty, as []. The page is read whole or refused: with
// forty good threads and one comment lacking its seq, the caller gets none of them.
const std::array<rd::Field<Changes>, 10>& record_fields(Changes*) {
  static const std::array f{
      rd::field<&Changes::team_id>("team_id", Presence::Required),
      rd::field<&Changes::seq>("seq", Presence::Required),
      rd::field<&Changes::more>("more", Presence::Required),
      rd::field<&Changes::revision>("revision", Presence::Required),
      rd::field<&Changes::members_version>("members_version", Presence::Required),
      rd::field<&Changes::vault_version>("vault_version", Presence::Required),
      rd::field<&Changes::threads>("threads", Presence::Required),
      rd::field<&Changes::comments>("comments", Presence::Required),
      rd::field<&Changes::templates>("templates", Presence::Required),
      rd::field<&Changes::presence>("presence", Presence::Required),
  };
  return f;
}

// Expects raw text and must be applied once: "a/b" becomes "a%2Fb", and a second pass would turn
// that into "a%252Fb", a different id. An empty text gives an empty segment.
std::string path_segment(std::string_view text) {
  // "." and ".." are unreserved, yet a segment of only those is a step in the path to most HTTP
  // stacks: written encoded, they stay an id.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  // The second argument lists the marks left as they are besides letters and digits. Adding "/" to
  // it would let an id run on into another segment.
  return text::percent_encoded(text, "-._~");
}

// A decimal number holds nothing but digits and perhaps a leading minus, so it needs no encoding.
// The prefix is copied unchanged and has to bring its own closing "/"; outside text belongs in
// path_segment instead.
std::string id_path(std::string_view prefix, std::int64_t id) { return std::string(prefix) + std::to_string(id); }

}  // namespace velmio::team
