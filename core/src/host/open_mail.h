// Opening the user's store at start-up, with the lines the app writes about it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "secrets/secrets.h"
#include "store/store.h"

namespace velmio::host {

// Where the start-up lines go; each text ends with a newline. Standard error by default.
using LineSink = std::function<void(std::string_view text)>;
LineSink standard_error();

struct MailOpened {
  Store store;
  bool key_missing = false;  // the store started fresh because its key was gone
};

// Opens (creating, encrypting or starting fresh as the store decides) the store at `path` and
// writes the outcome line of an encryption, a file left plain, or a fresh start. An error comes
// back as its display text.
std::variant<MailOpened, std::string> open_mail(const std::filesystem::path& path, SecretStore& secrets,
                                                const LineSink& log = standard_error());

}  // namespace velmio::host
