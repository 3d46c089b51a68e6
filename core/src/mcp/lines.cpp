// Lines out of a byte stream.
#include "mcp/lines.h"

namespace velmio::mcp {

bool LineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lf);
    if (pending_.size() + piece.size() > longest_) return false;
    if (lf == std::string_view::npos) {
      pending_.append(piece);
      return true;
    }
    bytes.remove_prefix(lf + 1);
    // Most lines arrive whole in one read: they are handed on without a copy.
    std::string_view line = piece;
    if (!pending_.empty()) {
      pending_.append(piece);
      line = pending_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool go_on = on_line(line);
    pending_.clear();
    if (!go_on) return false;
  }
  return true;
}

}  // namespace velmio::mcp
