// The AI back ends' long-lived state that the engine keeps for its whole life. So far: the
// allowance, the dollars reserved by requests running on the host's included key
// (services/included_ai.h). It starts at 0, never goes below 0 and lives only in memory. The rules
// that reserve and give back are the allowance feature's (allowance/allowance.h).
//
// Threads: any, several at once; the reserved dollars sit behind their own mutex.
#pragma once

#include <mutex>

namespace velmio {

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

 private:
  mutable std::mutex allowance_mutex_;
  double reserved_ = 0;  // guarded by allowance_mutex_
};

}  // namespace velmio
