// The OpenPGP library's handles and the load and write steps the key functions share.
#include "pgp/rnp_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velmio::pgp::rnp {

std::optional<Ffi> context() {
  rnp_ffi_t raw = nullptr;
  if (rnp_ffi_create(&raw, "GPG", "GPG") != RNP_SUCCESS) return std::nullopt;
  Ffi ffi(raw);
  // The library writes its diagnostics to standard error otherwise, and they may quote the input
  // they were given. It wraps the descriptor in a stream of its own and closes it with the
  // context, so each context gets a descriptor of its own: a shared one would be closed by the
  // first context to go, and every later close would hit whatever file or socket took its number.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0 && rnp_ffi_set_log_fd(raw, null_fd) != RNP_SUCCESS) ::close(null_fd);
  return ffi;
}

std::string take(char* raw) {
  Buffer owned(raw);
  return raw ? std::string(raw) : std::string();
}

std::string describe(rnp_result_t rc) {
  const char* text = rnp_result_to_string(rc);
  return text ? text : "unknown error";
}

Key locate(rnp_ffi_t ffi, const std::string& fingerprint) {
  rnp_key_handle_t raw = nullptr;
  if (rnp_locate_key(ffi, "fingerprint", fingerprint.c_str(), &raw) != RNP_SUCCESS) return Key();
  return Key(raw);
}

Input input(std::string_view bytes) {
  rnp_input_t raw = nullptr;
  if (rnp_input_from_memory(&raw, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
      RNP_SUCCESS)
    return Input();
  return Input(raw);
}

std::optional<std::vector<std::string>> load(rnp_ffi_t ffi, std::string_view bytes, bool with_secret) {
  // The library's armour reader needs a line end after the END line when the base64 ends without
  // padding and no checksum line follows (keys whose packets are a multiple of three bytes long):
  // without one it fails with "wrong padding". Armour is text, so its first byte never has the
  // high bit that every binary packet tag has; only text gets the line end.
  std::string ended;
  if (!bytes.empty() && !(static_cast<unsigned char>(bytes.front()) & 0x80) && bytes.back() != '\n') {
    ended.reserve(bytes.size() + 1);
    ended.append(bytes);
    ended.push_back('\n');
    bytes = ended;
  }
  rnp_input_t raw_input = nullptr;
  if (rnp_input_from_memory(&raw_input, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false) !=
      RNP_SUCCESS)
    return std::nullopt;
  Input input(raw_input);
  std::uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS;
  if (with_secret) flags |= RNP_LOAD_SAVE_SECRET_KEYS;
  char* raw_results = nullptr;
  if (rnp_import_keys(ffi, input.get(), flags, &raw_results) != RNP_SUCCESS) return std::nullopt;
  const std::string results = take(raw_results);
  auto json = nlohmann::json::parse(results, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("keys") || !json["keys"].is_array())
    return std::nullopt;
  std::vector<std::string> primaries;
  for (const auto& entry : json["keys"]) {
    if (!entry.is_object() || !entry.contains("fingerprint") || !entry["fingerprint"].is_string()) continue;
    std::string fpr = entry["fingerprint"].get<std::string>();
    for (char& c : fpr)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    Key key = locate(ffi, fpr);
    bool primary = false;
    if (!key || rnp_key_is_primary(key.get(), &primary) != RNP_SUCCESS || !primary) continue;
    if (std::find(primaries.begin(), primaries.end(), fpr) == primaries.end()) primaries.push_back(std::move(fpr));
  }
  return primaries;
}

int first_packet_tag(std::string_view armoured) {
  // The armour reader wants a line end after the END line (see load).
  const std::string ended = std::string(armoured) + "\n";
  Input in = input(ended);
  rnp_output_t raw_output = nullptr;
  if (!in || rnp_output_to_memory(&raw_output, 0) != RNP_SUCCESS) return 0;
  Output output(raw_output);
  if (rnp_dearmor(in.get(), output.get()) != RNP_SUCCESS) return 0;
  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (rnp_output_memory_get_buf(output.get(), &buf, &len, false) != RNP_SUCCESS || len == 0) return 0;
  const unsigned first = buf[0];
  if (!(first & 0x80)) return 0;
  // New format: six bits of tag; old format: four, above two bits of length type.
  return static_cast<int>((first & 0x40) ? (first & 0x3f) : ((first >> 2) & 0x0f));
}

Result<std::string> write(rnp_key_handle_t key, std::uint32_t flags) {
  rnp_output_t raw_output = nullptr;
  if (auto rc = rnp_output_to_memory(&raw_output, 0); rc != RNP_SUCCESS) return fail(CoreError::invalid(describe(rc)));
  Output output(raw_output);
  if (auto rc = rnp_key_export(key, output.get(), flags); rc != RNP_SUCCESS)
    return fail(CoreError::invalid(describe(rc)));
  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (auto rc = rnp_output_memory_get_buf(output.get(), &buf, &len, false); rc != RNP_SUCCESS)
    return fail(CoreError::invalid(describe(rc)));
  std::string out(reinterpret_cast<const char*>(buf), len);
  // The library's own copy of what may be secret material goes before the output is freed.
  if (buf != nullptr && len > 0) rnp_buffer_clear(buf, len);
  return out;
}

}  // namespace velmio::pgp::rnp
