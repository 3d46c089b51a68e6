// A page table whose one entry does not unpack: the app built over it must stop before its event
// loop with one line on standard error and status 101.
#include "shell/assets.h"

namespace velmio::shell {
namespace {
const unsigned char kNotBrotli[] = {0x1b, 0x7f, 0x00, 0x42};
const PackedAsset kTable[] = {{"/index.html", "text/html", kNotBrotli, sizeof kNotBrotli, 120}};
}  // namespace

std::span<const PackedAsset> packed_assets() { return kTable; }

}  // namespace velmio::shell
