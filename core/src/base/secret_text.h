// SecretText: a text that must never be shown: passwords, keys and codes travelling in argument
// records. Its printed and debug forms hide the value, and its memory is wiped when it goes away.
// WipeOnExit: the same wiping for a plain string that holds a secret for one scope.
#pragma once

#include <ostream>
#include <string>
#include <string.h>  // explicit_bzero
#include <utility>

namespace velmio {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  SecretText(const SecretText&) = default;
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      value_ = other.value_;
    }
    return *this;
  }
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  // The value itself, for the one place that must use it (a login, a keyring write).
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }
  // Never the value: for logs and diagnostics.
  std::string debug() const { return "SecretText(***)"; }

  bool operator==(const SecretText&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const SecretText&) { return os << "SecretText(***)"; }

 private:
  void wipe() {
    if (!value_.empty()) explicit_bzero(value_.data(), value_.size());
    value_.clear();
  }

  std::string value_;
};

// Overwrites a secret text where it lies when the scope ends, whatever way the function leaves.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { explicit_bzero(text_.data(), text_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace velmio
