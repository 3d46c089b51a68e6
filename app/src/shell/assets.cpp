#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdint>

namespace velmio::shell {

std::string damaged_entry(const PackedAsset& entry) {
  return std::string("the embedded front end is damaged: ") + entry.path + " does not unpack to its size";
}

std::variant<AssetTable, std::string> AssetTable::load(std::span<const PackedAsset> packed) {
  AssetTable table;
  for (const auto& entry : packed) {
    if (!table.entries_.emplace(std::string_view(entry.path), &entry).second) {
      return std::string("the embedded front end is damaged: ") + entry.path + " is listed twice";
    }
  }
  const PackedAsset* page = table.entry("/index.html");
  if (page == nullptr) return std::string("the embedded front end is damaged: it has no /index.html");
  // The first page is unpacked before the event loop: a damaged program stops here rather than
  // opening a blank window. The other entries are checked as they are asked for.
  if (!unpack(*page)) return damaged_entry(*page);
  return table;
}

std::optional<std::string> AssetTable::unpack(const PackedAsset& entry) {
  // Room for one byte more than recorded, so that an entry longer than its size is caught too.
  std::string bytes(entry.size + 1, '\0');
  std::size_t decoded = bytes.size();
  const auto rc = BrotliDecoderDecompress(entry.packed_size, entry.packed, &decoded,
                                          reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  bytes.resize(decoded);
  return bytes;
}

const PackedAsset* AssetTable::entry(std::string_view path) const {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path == "/") path = "/index.html";
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second;
}

std::optional<Asset> AssetTable::find(std::string_view path) const {
  const PackedAsset* e = entry(path);
  if (e == nullptr) return std::nullopt;
  auto bytes = unpack(*e);
  if (!bytes) return std::nullopt;
  return Asset{e->mime, std::move(*bytes)};
}

}  // namespace velmio::shell
