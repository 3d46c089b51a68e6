// Argument records that the commands of several features share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>

#include "model/read.h"

namespace velmio {

// A text id: a template's, a rule's or a comment's.
struct TeamIdArg {
  std::string id;
};

const std::array<rd::Field<TeamIdArg>, 1>& record_fields(TeamIdArg*);
inline std::string_view record_name(TeamIdArg*) { return "TeamIdArg"; }

// An account's id: the commands of one inbox.
struct AccountArg {
  std::int64_t account_id = 0;
};

const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*);
inline std::string_view record_name(AccountArg*) { return "AccountArg"; }

// A numeric id: an event's, or a device's.
struct DeviceArg {
  std::int64_t id = 0;
};

const std::array<rd::Field<DeviceArg>, 1>& record_fields(DeviceArg*);
inline std::string_view record_name(DeviceArg*) { return "DeviceArg"; }

// An outside AI app or an AI program, by its id ("cursor", "codex", ...).
struct AiAppArg {
  std::string id;
};

const std::array<rd::Field<AiAppArg>, 1>& record_fields(AiAppArg*);
inline std::string_view record_name(AiAppArg*) { return "AiAppArg"; }

// The team a team command names beside its argument record: the member "team_id" of the
// arguments when it is a JSON integer in the signed 64-bit range. Anything else (arguments that
// are no object, null, the string "5", 5.0, an integer above the range) is no team named, never
// an error: the handler then takes its own default.
struct TeamSelector {
  std::optional<std::int64_t> team_id;
};
TeamSelector asked_team(const Json& args);
// For the contract only: the selector as the front end writes it (never read by the record rules).
const std::array<rd::Field<TeamSelector>, 1>& record_fields(TeamSelector*);
inline std::string_view record_name(TeamSelector*) { return "TeamSelector"; }

// An argument record read together with the team selector. The engine reads the two apart
// (engine/row.h); the record table below only tells the front end about both: "team_id" first,
// then the record's own fields.
template <class R>
struct WithTeam {
  std::optional<std::int64_t> team_id;
  R arg;
};

namespace detail {
template <class R>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(record_fields(static_cast<R*>(nullptr)))>>;

template <class R, std::size_t I>
bool read_field(rd::In in, WithTeam<R>& w) {
  return record_fields(static_cast<R*>(nullptr))[I].read(in, w.arg);
}
template <class R, std::size_t I>
bool write_field(const WithTeam<R>& w, Json& slot) {
  return record_fields(static_cast<R*>(nullptr))[I].write(w.arg, slot);
}

template <class R, std::size_t... I>
std::array<rd::Field<WithTeam<R>>, sizeof...(I) + 1> with_team_fields(std::index_sequence<I...>) {
  const auto& own = record_fields(static_cast<R*>(nullptr));
  const auto one = [&own]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    const auto& f = own[J];
    return rd::Field<WithTeam<R>>{f.key, f.presence, &read_field<R, J>, f.emit,
                                  f.write != nullptr ? &write_field<R, J> : nullptr, nullptr, f.describe};
  };
  return {rd::field<&WithTeam<R>::team_id>("team_id", rd::Presence::OptionalDefaulted),
          one(std::integral_constant<std::size_t, I>{})...};
}
}  // namespace detail

template <class R>
const std::array<rd::Field<WithTeam<R>>, detail::kFieldCount<R> + 1>& record_fields(WithTeam<R>*) {
  static const auto f = detail::with_team_fields<R>(std::make_index_sequence<detail::kFieldCount<R>>{});
  return f;
}
template <class R>
std::string_view record_name(WithTeam<R>*) {
  static const std::string name = std::string(record_name(static_cast<R*>(nullptr))) + "ForTeam";
  return name;
}

}  // namespace velmio
