/*
 * Picks the painter from the render nodes and Mesa's variable, and exports only the CPU choice:
 * for a GPU the environment stays untouched.
 */
#include "shell/painter.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmio::shell {

Painter painter_for(const std::vector<std::string>& dri_names, const char* always_software) {
  if (always_software != nullptr && *always_software != '\0' && std::string_view(always_software) != "0") {
    return Painter::Cpu;
  }
  for (const auto& name : dri_names) {
    // A "card0" entry alone does not count.
    if (std::string_view(name).starts_with("renderD")) return Painter::Gpu;
  }
  return Painter::Cpu;
}

void choose_painter() {
  // Being set is enough, even to an empty value.
  if (std::getenv(kCpuPaintingVariable) != nullptr) return;
  std::vector<std::string> names;
  std::error_code error;
  // A missing folder sets the error, leaving the list empty, which means the CPU.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  if (painter_for(names, std::getenv("LIBGL_ALWAYS_SOFTWARE")) == Painter::Cpu) {
    ::setenv(kCpuPaintingVariable, "1", /*overwrite=*/0);
  }
}

}  // namespace velmio::shell
