/*
 * Judges an address by its parsed scheme, host, port and path, not by text prefixes, so a host
 * that merely begins with "localhost" fails. What does not parse or fits no case is refused.
 */
#include "shell/our_page.h"

#include <glib.h>

#include <memory>
#include <string>

namespace velmio::shell {

namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

bool judge(std::string_view url, bool dev_build, bool inside_blob) {
  const std::string text(url);
  GError* error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!uri) {
    g_clear_error(&error);
    return false;
  }
  const std::string scheme = g_uri_get_scheme(uri.get());  // always lower case
  const char* host = g_uri_get_host(uri.get());
  const std::string path = g_uri_get_path(uri.get());

  if (scheme == "blob") {
    if (inside_blob) return false;
    return judge(path, dev_build, true);
  }
  if (scheme == kAppScheme) return host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0;
  if (scheme == "about") return !inside_blob && (path == "blank" || path == "srcdoc");
  if (dev_build && scheme == "http") {
    return host != nullptr && std::string_view(host) == "127.0.0.1" && g_uri_get_port(uri.get()) == 5177;
  }
  return false;
}

}  // namespace

bool our_page(std::string_view url, bool dev_build) { return judge(url, dev_build, false); }

}  // namespace velmio::shell
