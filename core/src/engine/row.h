// The adapter that turns a command handler taking a typed argument record into a table row's
// handler, and the reader of argument records.
//
// Records check only JSON kinds and ranges; emptiness, formats and allowed words are the
// handlers' checks. Every misfit is CoreError::Invalid "Bad request." and the reader's own account
// of it goes nowhere.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "engine/commands.h"
#include "engine/engine.h"
#include "model/read.h"
#include "services/args.h"
#include "services/services.h"

namespace velmio {

// Reads a command's argument record; CoreError::Invalid "Bad request." on any misfit.
template <class R>
Result<R> from_json(const Json& args) {
  auto record = rd::from_value<R>(args);
  if (!record) return fail(CoreError::bad_request());
  return std::move(*record);
}

// A handler's arguments: its record, the team selector alone, or both (services/args.h). The
// selector is read first and never fails; a record that does not fit is "Bad request.".
template <class R>
struct WithTeamOf : std::false_type {};
template <class R>
struct WithTeamOf<WithTeam<R>> : std::true_type {
  using record = R;
};

template <class R>
Result<R> read_args(const Json& args) {
  if constexpr (std::is_same_v<R, TeamSelector>) {
    return asked_team(args);
  } else if constexpr (WithTeamOf<R>::value) {
    TeamSelector team = asked_team(args);
    auto record = from_json<typename WithTeamOf<R>::record>(args);
    if (!record) return fail(record.error());
    return R{team.team_id, std::move(*record)};
  } else {
    return from_json<R>(args);
  }
}

namespace engine::cmd {

// A feature's own state that the engine keeps beside the shared services; a handler that needs
// it takes it after the services.
inline mailsync::State& feature_state(Engine& engine, mailsync::State*) { return engine.sync_state(); }
inline newmail::InboxGates& feature_state(Engine& engine, newmail::InboxGates*) { return engine.inbox_gates(); }
inline mcp::Sends& feature_state(Engine& engine, mcp::Sends*) { return engine.mcp_sends(); }
inline team::State& feature_state(Engine& engine, team::State*) { return engine.team_state(); }
inline joining::WrongNumbers& feature_state(Engine& engine, joining::WrongNumbers*) { return engine.wrong_numbers(); }

namespace detail {
template <class F>
struct RecordOf;
template <class T, class A>
struct RecordOf<Result<T> (*)(Engine&, A)> {
  using type = std::remove_cvref_t<A>;
};
template <class T, class A>
struct RecordOf<Result<T> (*)(const Services&, A)> {
  using type = std::remove_cvref_t<A>;
};
template <class T, class P, class A>
struct RecordOf<Result<T> (*)(const Services&, P&, A)> {
  using type = std::remove_cvref_t<A>;
  using state = P;
};

// A handler of the feature's own state and no argument record.
template <class F>
struct StateOnly : std::false_type {};
template <class T, class P>
struct StateOnly<Result<T> (*)(const Services&, P&)> : std::true_type {
  using state = P;
};

template <class F>
struct AnswerOf;
template <class T, class... A>
struct AnswerOf<Result<T> (*)(A...)> {
  using type = T;
};

// The JSON answer of a handler: a typed answer is written through its record table, so the
// reply and the schema's description of it come from the same place.
template <class T>
Result<Json> answer(Result<T>&& result) {
  if constexpr (std::is_same_v<T, Json>) {
    return std::move(result);
  } else {
    if (!result) return fail(result.error());
    return rd::write<Json>(*result);
  }
}

template <auto F>
constexpr bool takes_record = !std::is_invocable_v<decltype(F), Engine&> &&
                              !std::is_invocable_v<decltype(F), const Services&> && !StateOnly<decltype(F)>::value;

template <class F>
struct TakesState : std::false_type {};
template <class T, class P, class A>
struct TakesState<Result<T> (*)(const Services&, P&, A)> : std::true_type {};

}  // namespace detail

// The row handler of `F`: a handler without a record ignores its arguments, whatever they are;
// one with a record reads it first, and a misfit answers "Bad request." without reaching `F`.
template <auto F>
Result<Json> row(Engine& engine, Json&& args) {
  using Fn = decltype(F);
  if constexpr (std::is_invocable_v<Fn, Engine&>) {
    (void)args;
    return detail::answer(F(engine));
  } else if constexpr (std::is_invocable_v<Fn, const Services&>) {
    (void)args;
    return detail::answer(F(engine.services()));
  } else if constexpr (detail::StateOnly<Fn>::value) {
    (void)args;
    using State = typename detail::StateOnly<Fn>::state;
    return detail::answer(F(engine.services(), feature_state(engine, static_cast<State*>(nullptr))));
  } else {
    using Record = typename detail::RecordOf<Fn>::type;
    auto record = read_args<Record>(args);
    if (!record) return fail(record.error());
    if constexpr (std::is_invocable_v<Fn, Engine&, Record>) {
      return detail::answer(F(engine, std::move(*record)));
    } else if constexpr (detail::TakesState<Fn>::value) {
      using State = typename detail::RecordOf<Fn>::state;
      return detail::answer(F(engine.services(), feature_state(engine, static_cast<State*>(nullptr)), std::move(*record)));
    } else {
      return detail::answer(F(engine.services(), std::move(*record)));
    }
  }
}

// What `F` takes and answers, from its types: {"args": the argument record's name, or null for a
// command without one, "answer": the kind of its answer, "any" for an untyped JSON answer}. The
// records named are added to `schema`.
template <auto F>
OrderedJson describe(rd::Schema& schema) {
  using Fn = decltype(F);
  OrderedJson out = OrderedJson::object();
  if constexpr (detail::takes_record<F>) {
    out["args"] = schema.add<typename detail::RecordOf<Fn>::type>();
  } else {
    out["args"] = nullptr;
  }
  using T = typename detail::AnswerOf<Fn>::type;
  out["answer"] = rd::describe_value(schema, static_cast<const T*>(nullptr));
  return out;
}

// A built command's row: its handler and its description, both made from `F`.
template <auto F>
constexpr CommandRow built(std::string_view name, std::uint8_t needs = kNeedsNothing) {
  return CommandRow{name, row<F>, needs, describe<F>};
}

}  // namespace engine::cmd
}  // namespace velmio
