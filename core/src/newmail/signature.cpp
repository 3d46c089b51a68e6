/*
 * Runs the signature checker as a child process and turns how it ended into a verdict or an error.
 * The message goes in through a pipe while the answer is collected, then the child's exit is
 * judged before its answer is read. Sending, reading and waiting share one deadline, so a child
 * that stalls at any stage can't hold the caller beyond it.
 */
#include "newmail/signature.h"

#include <cstring>
#include <system_error>

#include "base/process.h"

namespace velmio::newmail {
namespace {

// Time for the child to start and write its answer after its own limit ran out.
constexpr std::chrono::milliseconds kGrace{1'000};

CoreError checker_failed(const std::string& why) {
  return CoreError::invalid("The signature check of new mail didn't run: " + why);
}

}  // namespace

std::filesystem::path signature_program(std::string_view named) {
  if (!named.empty()) return std::filesystem::path(named);
  std::error_code ec;
  // On Linux this link names the running executable; if it can't be read, the bare program name is
  // returned without a folder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(spam::kSignatureProgram);
  return self.parent_path() / spam::kSignatureProgram;
}

Result<std::string> run_signature_check(const std::filesystem::path& program, std::string_view message,
                                        const spam::SignatureRequest& request) {
  // An argument can't carry a NUL byte; such a domain has no signature of its own anyway.
  if (request.sender_domain.empty() || request.sender_domain.find('\0') != std::string::npos)
    return std::string("none");
  process::Command command;
  command.program = program;
  command.args = spam::signature_args(request);
  command.input_pipe = true;
  auto child = process::Child::start(command);
  if (!child) {
    return fail(checker_failed(program.filename().string() + " could not be started (" +
                               std::strerror(child.error()) + ")."));
  }
  // A limit of 5,000 ms gives a deadline 6,000 ms away, while the error text still names 5,000.
  const auto deadline = process::Clock::now() + request.time_limit + kGrace;
  std::string out;
  bool too_long = false;
  const auto pumped = child->pump(
      message, deadline,
      [&](std::string_view bytes) {
        // Once set, the flag stays set and later bytes are dropped, so memory stays bounded while
        // the pipe is still drained.
        if (out.size() + bytes.size() > spam::kMostAnswerBytes) too_long = true;
        if (!too_long) out.append(bytes);
      },
      [](std::string_view) {});  // standard error is read so the child never blocks on it, and dropped
  const auto too_slow = [&] {
    return fail(checker_failed("it took longer than " + std::to_string(request.time_limit.count()) + " ms."));
  };
  if (pumped.time_up) return too_slow();
  auto ended = child->wait(deadline);
  if (!ended) return fail(checker_failed(std::string("waiting for it failed (") + std::strerror(ended.error()) + ")."));
  // An empty result without an error means the child was still running at the deadline.
  if (!*ended) return too_slow();
  const process::Exit exit = **ended;
  if (exit.signal != 0) return fail(checker_failed("it stopped on signal " + std::to_string(exit.signal) + "."));
  if (!exit.clean()) return fail(checker_failed("it ended with code " + std::to_string(exit.code.value_or(-1)) + "."));
  // An overlong answer is refused outright, so a valid verdict at its start doesn't count.
  const auto verdict = too_long ? std::nullopt : spam::read_signature_answer(out);
  if (!verdict) return fail(checker_failed("its answer was not a verdict."));
  return *verdict;
}

}  // namespace velmio::newmail
