// Work a command hands on to run once its answer has gone back to its caller: what the caller
// does not wait for (a fetched body's search words), done on the same thread right after.
//
// The program's host opens a scope around each command it runs on a worker, hands the answer
// over, then runs what the command queued. Where no scope is open (a test calling the engine
// directly, a sync thread, the MCP server's calls) queued work runs at once where it is queued,
// so those callers see every effect before the call returns, in the order they always did.
//
// Queued work is never dropped: what a scope still holds when it ends runs then. A failure
// (an error or an exception) is written to the scope's log and stops nothing else.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmio::after_answer {

using Work = std::function<Result<void>()>;
// Where a failure's line goes (ending in a newline).
using Log = std::function<void(std::string_view line)>;

// Queues `work` for after the answer of the command this thread runs; `what` names it in a
// failure's line ("indexing a fetched body's words"). With no scope open the work runs now
// and its result is answered; queued, the answer is success.
[[nodiscard]] Result<void> queue(std::string_view what, Work work);

// One command's queue on the thread that opens it, open until destroyed. A scope opened inside
// another takes the work queued while it is open; the outer one is current again after it.
class Scope {
 public:
  explicit Scope(Log log);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Runs the queued work in the order it was queued, work queued by that work included, on
  // this thread; each failure is one line on the log.
  void run() noexcept;

 private:
  friend Result<void> queue(std::string_view what, Work work);

  struct Item {
    std::string what;
    Work work;
  };
  Log log_;
  std::vector<Item> queued_;
  Scope* outer_;
};

}  // namespace velmio::after_answer
