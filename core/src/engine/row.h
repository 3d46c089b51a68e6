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
#include "engine/engine.h"
#include "engine/services.h"
#include "model/read.h"

namespace velmio {

// Reads a command's argument record; CoreError::Invalid "Bad request." on any misfit.
template <class R>
Result<R> from_json(const Json& args) {
  auto record = rd::from_value<R>(args);
  if (!record) return fail(CoreError::bad_request());
  return std::move(*record);
}

namespace engine::cmd {

namespace detail {
template <class F>
struct RecordOf;
template <class A>
struct RecordOf<Result<Json> (*)(Engine&, A)> {
  using type = std::remove_cvref_t<A>;
};
template <class A>
struct RecordOf<Result<Json> (*)(const Services&, A)> {
  using type = std::remove_cvref_t<A>;
};

}  // namespace detail

// The row handler of `F`: a handler without a record ignores its arguments, whatever they are;
// one with a record reads it first, and a misfit answers "Bad request." without reaching `F`.
template <auto F>
Result<Json> row(Engine& engine, Json&& args) {
  using Fn = decltype(F);
  if constexpr (std::is_invocable_v<Fn, Engine&>) {
    (void)args;
    return F(engine);
  } else if constexpr (std::is_invocable_v<Fn, const Services&>) {
    (void)args;
    return F(engine.services());
  } else {
    using Record = typename detail::RecordOf<Fn>::type;
    auto record = from_json<Record>(args);
    if (!record) return fail(record.error());
    if constexpr (std::is_invocable_v<Fn, Engine&, Record>) {
      return F(engine, std::move(*record));
    } else {
      return F(engine.services(), std::move(*record));
    }
  }
}

}  // namespace engine::cmd
}  // namespace velmio
