// Running the signature checker (velmio-dkim) on one message: a child process started without a
// shell, the message on its standard input, bounded by the check's time limit and killed after.
// Any thread; each call has its own child.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "classify/signature.h"

namespace velmio::newmail {

// The checker beside the running program, or `named` when a test named one.
std::filesystem::path signature_program(std::string_view named);

// The checker's verdict on `message` ("pass", "fail" or "none"). An error with a line for the
// sync's problems when the checker is missing, crashed, ran past the limit or answered anything
// else; the caller counts that as "none". The child gets `request.time_limit` for its work and is
// killed a moment after it, whatever it is doing.
[[nodiscard]] Result<std::string> run_signature_check(const std::filesystem::path& program, std::string_view message,
                                                      const spam::SignatureRequest& request);

}  // namespace velmio::newmail
