// The AI back ends' long-lived state that the engine keeps for its whole life: the allowance, the
// dollars reserved by requests running on the host's included key (services/included_ai.h), which
// starts at 0, never goes below 0 and lives only in memory (the rules that reserve and give back
// are the allowance feature's, allowance/allowance.h); and the AI HTTP client with the one AI base
// address, through which the service, the saved model choice and the API-key requests are reached.
//
// It also holds what the requests to the user's own AI programs share: the two permits that let
// at most two of them run at once, the optional programs folder, the time limit of one run and
// that of a status command; and the on-device model's one permit and the time limit of one
// attempt.
//
// Threads: any, several at once; the reserved dollars and the permits sit behind their own
// mutexes, and the client, base address, programs folder and limit are fixed after start-up, and
// so is the cloud AI service (`with_cloud` runs before any command).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/clients.h"
#include "ai/models.h"
#include "base/error.h"
#include "cloud/cloud.h"
#include "net/http.h"

namespace velmio {

class CloudPaidAi;
class PaidAi;
class ScriptedModel;
class SecretStore;
class Store;
struct Host;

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

  // Permits handed out in the order they were asked for, each given back when it goes.
  class Permits {
   public:
    // One permit, given back when it goes. Move-only.
    class Permit {
     public:
      Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
      Permit& operator=(Permit&&) = delete;
      Permit(const Permit&) = delete;
      Permit& operator=(const Permit&) = delete;
      ~Permit();

     private:
      friend class Permits;
      explicit Permit(Permits& owner) : owner_(&owner) {}
      Permits* owner_;
    };

    explicit Permits(std::uint64_t count) : admitted_(count) {}
    Permits(const Permits&) = delete;
    Permits& operator=(const Permits&) = delete;
    // Waits, without a limit and in arrival order, for a permit.
    Permit take();

   private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t next_ = 0;      // the ticket of the next request to arrive; guarded by mutex_
    std::uint64_t admitted_ = 0;  // tickets below this may run; guarded by mutex_
  };

  // ---- the user's own AI programs ----

  using PlanPermit = Permits::Permit;

  // At most two requests run an AI program at once: waits, without a limit and in the order the
  // requests arrived, for one of the two permits.
  PlanPermit plan_permit() { return plan_permits_.take(); }
  // The one folder the programs are looked for in; none (the application's case): the usual
  // places.
  const std::optional<std::filesystem::path>& programs_dir() const { return programs_dir_; }
  // How long one program may run: 180 s.
  std::chrono::milliseconds plan_limit() const { return plan_limit_; }
  // How long a program's own status command (is it signed in?) may run: 15 s.
  std::chrono::milliseconds plan_status_limit() const { return plan_status_limit_; }

  // Tests only: the programs folder and the time limit in place of 180 s.
  AiService& with_plans_for_testing(std::optional<std::filesystem::path> programs_dir,
                                    std::chrono::milliseconds limit);
  // Tests only: the status command's time limit in place of 15 s.
  AiService& with_plan_status_limit_for_testing(std::chrono::milliseconds limit);

  // ---- the on-device model ----

  // The one permit of the on-device model: a request holds it from before its first attempt to
  // its end, so requests reach the model one at a time, in arrival order.
  Permits::Permit on_device_permit() { return on_device_permits_.take(); }
  // How long one attempt may wait for the model: 120 s.
  std::chrono::milliseconds on_device_limit() const { return on_device_limit_; }
  // Tests only: the wait for one attempt in place of 120 s.
  AiService& with_on_device_for_testing(std::chrono::milliseconds limit);

  // ---- the cloud AI service ----

  // Sets up the account server at `base` for this device: its client with the 20-second limit
  // and the one CloudPaidAi, with its own 90-second client and the secret "session" (read afresh
  // for each call; absent or unreadable: no token) as its token. An unusable address fails and
  // changes nothing. Call before any command runs.
  [[nodiscard]] Result<void> with_cloud(std::string_view base, std::string_view device_name,
                                        std::shared_ptr<SecretStore> secrets);
  // The cloud AI service the features use, asked afresh for each use: the host's own when it gave
  // one; else the CloudPaidAi while the secret "session" exists; else none (no account server, no
  // session, or the secret store failing).
  std::shared_ptr<const PaidAi> paid_ai(const Host& host) const;
  // The account-server client and this device's name, once with_cloud ran.
  const CloudClient* cloud() const { return cloud_ ? &*cloud_ : nullptr; }
  const std::string& device_name() const { return device_name_; }
  // The engine's CloudPaidAi, once with_cloud ran.
  std::shared_ptr<const CloudPaidAi> cloud_paid_ai() const { return cloud_paid_ai_; }

  // ---- the scripted model of feature tests ----

  // The scripted model every request goes to instead of a back end; null (the program's case):
  // the real back ends.
  std::shared_ptr<ScriptedModel> scripted() const;
  // Tests only: hands every request from now on to `model` (the test core host sets it while
  // its engine already runs).
  AiService& with_scripted_for_testing(std::shared_ptr<ScriptedModel> model);

  // Tests only: the AI base address, an extra trusted CA and the time limit in place of 60 s.
  AiService& with_ai_http_for_testing(std::string base, std::string extra_ca_pem, std::chrono::milliseconds limit);
  // Tests only, before with_cloud: an extra trusted CA for the account server and the cloud AI
  // service's time limit in place of 90 s.
  AiService& with_cloud_for_testing(std::string extra_ca_pem, std::chrono::milliseconds paid_limit);

 private:
  mutable std::mutex allowance_mutex_;
  double reserved_ = 0;  // guarded by allowance_mutex_
  http::Client http_ = http::plain_client();
  std::string base_{ai::anthropic().base};

  Permits plan_permits_{2};
  std::optional<std::filesystem::path> programs_dir_;
  std::chrono::milliseconds plan_limit_ = std::chrono::seconds(180);
  std::chrono::milliseconds plan_status_limit_ = std::chrono::seconds(15);

  Permits on_device_permits_{1};
  std::chrono::milliseconds on_device_limit_ = std::chrono::seconds(120);

  std::optional<CloudClient> cloud_;
  std::string device_name_;
  std::shared_ptr<const CloudPaidAi> cloud_paid_ai_;
  tls::Options cloud_tls_;
  std::chrono::milliseconds paid_limit_{cloud::kAiTimeLimit};
  mutable std::mutex scripted_mutex_;
  std::shared_ptr<ScriptedModel> scripted_;  // guarded by scripted_mutex_
};

}  // namespace velmio
