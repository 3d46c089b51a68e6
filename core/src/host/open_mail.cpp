#include "host/open_mail.h"

#include <cstdio>

namespace velmio::host {

LineSink standard_error() {
  return [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

std::variant<MailOpened, std::string> open_mail(const std::filesystem::path& path, SecretStore& secrets,
                                                const LineSink& log) {
  auto opened = Store::open_protected(path, secrets);
  if (!opened) return opened.error().message();
  bool key_missing = false;
  const auto& outcome = opened->opening.value;
  if (std::holds_alternative<Opening::EncryptedNow>(outcome)) {
    log("mail database encrypted\n");
  } else if (const auto* plain = std::get_if<Opening::Unprotected>(&outcome)) {
    log("mail database not encrypted yet, trying again next launch: " + plain->reason + "\n");
  } else if (const auto* fresh = std::get_if<Opening::StartedFresh>(&outcome)) {
    log("mail database key missing, unreadable mail kept at " + fresh->moved_to.string() + "\n");
    key_missing = true;
  }
  return MailOpened{std::move(opened->store), key_missing};
}

}  // namespace velmio::host
