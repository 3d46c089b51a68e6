#include "shell/updates.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/bridge.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/install.h"

#ifndef VELMIO_UPDATE_FEED
#define VELMIO_UPDATE_FEED ""
#endif
#ifndef VELMIO_UPDATE_KEY
#define VELMIO_UPDATE_KEY ""
#endif

namespace velmio::shell {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoUpdate = "There's no update ready yet.";
constexpr const char* kOtherChannel =
    "That update was for the other channel, so it wasn't put in place. Check for updates to get this one's.";

// `updates::Ready`: empty at start, lost when the application quits.
updates::Ready& ready() {
  static updates::Ready slot;
  return slot;
}

// The program to run after an install, set on the main thread once the install succeeded.
std::optional<fs::path>& restart_program() {
  static std::optional<fs::path> program;
  return program;
}

updates::SemVer running_version() { return updates::parse_semver(VELMIO_VERSION).value_or(updates::SemVer{}); }

std::optional<fs::path> running_root() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return updates::install_root(exe);
}

updates::DownloadRules download_rules(const UpdateSource& source) {
  updates::DownloadRules rules;
  rules.allow_loopback_http = source.allow_loopback_http;
  rules.tls.extra_ca_pem = source.extra_ca_pem;
  return rules;
}

void answer_text(const Reply& reply, std::string text) {
  on_main_thread([reply, text = std::move(text)]() { reply->refuse(text); });
}

}  // namespace

UpdateSource update_source(const Launch& launch) {
  UpdateSource source{VELMIO_UPDATE_FEED, VELMIO_UPDATE_KEY, "", false};
  if (launch.kind != Kind::Test) return source;
  if (launch.update_feed) {
    source.feed_base = *launch.update_feed;
    source.allow_loopback_http = true;
  }
  if (launch.update_key) source.key_line = *launch.update_key;
  if (launch.update_ca) {
    std::ifstream in(*launch.update_ca, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    source.extra_ca_pem = pem.str();
  }
  return source;
}

Checked<void> cmd_update_check(ShellWindow& w, const Json& args, const Reply& reply) {
  auto channel = text_arg(args, "update_check", "channel");
  if (!channel) return refusal(channel.error());
  const auto source = update_source(w.app->launch);
  std::thread([reply, channel = updates::channel_of(*channel), source]() {
    const auto rules = download_rules(source);
    const updates::CheckSetup setup{source.feed_base, source.allow_loopback_http, updates::platform_name(),
                                    running_version(), updates::feed_fetcher(rules), updates::package_fetcher(rules)};
    auto answer = updates::update_check(ready(), channel, setup);
    if (!answer) return answer_text(reply, std::move(answer.error()));
    Json value = nullptr;
    if (*answer) {
      value = Json{{"version", (*answer)->version}, {"notes", nullptr}};
      if ((*answer)->notes) value["notes"] = *(*answer)->notes;
    }
    on_main_thread([reply, value = std::move(value)]() { reply->ok(value); });
  }).detach();
  return {};
}

Checked<void> cmd_update_install(ShellWindow& w, const Json& args, const Reply& reply) {
  auto channel = text_arg(args, "update_install", "channel");
  if (!channel) return refusal(channel.error());
  auto waiting = ready().take();
  if (!waiting) {
    reply->refuse(kNoUpdate);
    return {};
  }
  if (waiting->channel != updates::channel_of(*channel)) {
    reply->refuse(kOtherChannel);
    return {};
  }
  const auto source = update_source(w.app->launch);
  std::thread([reply, waiting = std::move(*waiting), source]() mutable {
    std::optional<fs::path> root;
    tl::expected<void, std::string> done = tl::unexpected(std::string("no key"));
    try {
      const auto key = updates::read_public_key(source.key_line);
      root = running_root();
      if (key) {
        const updates::InstallSetup setup{*key, updates::platform_name(), running_version(), root};
        done = updates::verify_and_install(waiting, setup);
      } else {
        done = tl::unexpected(std::string("this build has no update key"));
      }
    } catch (const std::exception& e) {
      // The worker itself failed: the update is not kept.
      std::fprintf(stderr, "update: the install stopped: %s\n", e.what());
      return answer_text(reply, updates::kNotPutInPlace);
    }
    if (!done) {
      std::fprintf(stderr, "update: %s was not put in place: %s\n", waiting.release.version_text.c_str(),
                   done.error().c_str());
      ready().put_back(std::move(waiting));
      return answer_text(reply, updates::kNotPutInPlace);
    }
    on_main_thread([reply, program = *root / "current" / "bin" / "velmio"]() {
      reply->ok(nullptr);
      restart_program() = program;
      // Ctrl+Q's way out: GTK's clean-up, then the exec in place of the exit.
      if (g_app != nullptr && g_app->gtk != nullptr) g_application_quit(G_APPLICATION(g_app->gtk));
    });
  }).detach();
  return {};
}

Checked<void> cmd_update_forget(ShellWindow&, const Json&, const Reply& reply) {
  ready().forget();
  reply->ok(nullptr);
  return {};
}

void restart_if_asked(const std::vector<std::string>& arguments) {
  if (const auto& program = restart_program()) updates::exec_in_place(*program, arguments);
}

}  // namespace velmio::shell
