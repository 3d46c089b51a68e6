// The AI back ends' long-lived state that the engine keeps for its whole life: the allowance, the
// dollars reserved by requests running on the host's included key (services/included_ai.h), which
// starts at 0, never goes below 0 and lives only in memory (the rules that reserve and give back
// are the allowance feature's, allowance/allowance.h); and the AI HTTP client with the one AI base
// address, through which the service, the saved model choice and the API-key requests are reached.
//
// Threads: any, several at once; the reserved dollars sit behind their own mutex, and the client
// and base address are fixed after start-up.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "ai/clients.h"
#include "ai/models.h"
#include "base/error.h"
#include "net/http.h"

namespace velmio {

class Store;

class AiService {
 public:
  // The allowance held for one step of several parts (read the sums, ask the host, reserve): no
  // other request passes the gate while it lives.
  class Allowance {
   public:
    double reserved() const { return reserved_; }
    // Adds to the reserved dollars.
    void reserve(double dollars) { reserved_ += dollars; }

   private:
    friend class AiService;
    Allowance(std::mutex& mutex, double& reserved) : lock_(mutex), reserved_(reserved) {}
    std::unique_lock<std::mutex> lock_;
    double& reserved_;
  };

  AiService() = default;
  AiService(const AiService&) = delete;
  AiService& operator=(const AiService&) = delete;

  // Waits for and holds the allowance.
  Allowance allowance() { return Allowance(allowance_mutex_, reserved_); }
  // Takes `dollars` back from the reservations, never leaving less than 0.
  void give_back(double dollars);
  // The dollars reserved now.
  double reserved() const;

  // ---- the service, the picks and the API-key requests ----

  // The service of the setting "ai_service" (any value outside the table: Anthropic).
  [[nodiscard]] Result<const ai::Service*> ai_service(const Store& store) const;
  // The saved picks; empty when absent or unreadable. A failed read as it comes.
  [[nodiscard]] Result<ai::Picks> ai_picks(const Store& store) const;
  [[nodiscard]] Result<void> save_picks(const Store& store, const ai::Picks& picks) const;
  // The claude program's model: the chosen one or "sonnet" when smart, "haiku" when fast.
  [[nodiscard]] Result<std::string> plan_model(const Store& store, bool smart) const;
  // Saves the picks of the chosen command-line program.
  [[nodiscard]] Result<void> save_plan_picks(const Store& store, bool codex) const;
  // The service's own base while the engine holds the Anthropic address, else that one address.
  std::string ai_base(const ai::Service& service) const;
  [[nodiscard]] Result<ai::Picks> work_out_picks(std::string_view key, const ai::Service& service,
                                                 std::string_view chosen) const;
  // `note` records the usage of each answer (the allowance feature's note_ai_usage).
  [[nodiscard]] Result<std::string> send_anthropic(const ai::Ask& ask, const ai::NoteUsage& note) const;
  [[nodiscard]] Result<std::string> send_to_ai(const ai::Ask& ask, const ai::NoteUsage& note) const;

  const http::Client& http() const { return http_; }

  // Tests only: the AI base address, an extra trusted CA and the time limit in place of 60 s.
  AiService& with_ai_http_for_testing(std::string base, std::string extra_ca_pem, std::chrono::milliseconds limit);

 private:
  mutable std::mutex allowance_mutex_;
  double reserved_ = 0;  // guarded by allowance_mutex_
  http::Client http_ = http::plain_client();
  std::string base_{ai::anthropic().base};
};

}  // namespace velmio
