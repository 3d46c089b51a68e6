#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdint>

namespace velmio::shell {

std::variant<AssetTable, std::string> AssetTable::load(std::span<const PackedAsset> packed) {
  AssetTable table;
  for (const auto& entry : packed) {
    // Room for one byte more than recorded, so that an entry longer than its size is caught too.
    std::string probe(entry.size + 1, '\0');
    std::size_t decoded = probe.size();
    const auto rc = BrotliDecoderDecompress(entry.packed_size, entry.packed, &decoded,
                                            reinterpret_cast<std::uint8_t*>(probe.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
      return std::string("the embedded front end is damaged: ") + entry.path + " does not unpack to its size";
    }
    probe.resize(decoded);
    if (!table.assets_.emplace(entry.path, Asset{entry.mime, std::move(probe)}).second) {
      return std::string("the embedded front end is damaged: ") + entry.path + " is listed twice";
    }
  }
  if (table.assets_.find("/index.html") == table.assets_.end()) {
    return std::string("the embedded front end is damaged: it has no /index.html");
  }
  return table;
}

const Asset* AssetTable::find(std::string_view path) const {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path == "/") path = "/index.html";
  const auto it = assets_.find(path);
  return it == assets_.end() ? nullptr : &it->second;
}

}  // namespace velmio::shell
