#include "shell/painter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmio::shell {
namespace {

TEST(Painter, TheCpuWithoutAGpuRenderNodeOrWhenMesaIsToldToDrawInSoftware) {
  struct Case {
    std::vector<std::string> dri;
    const char* always_software;
    Painter want;
  };
  const Case cases[] = {
      {{"card0", "renderD128", "by-path"}, nullptr, Painter::Gpu},
      {{"renderD129"}, "0", Painter::Gpu},
      {{"renderD128"}, "", Painter::Gpu},
      {{"renderD128"}, "1", Painter::Cpu},
      {{"renderD128"}, "true", Painter::Cpu},
      // a display-only device (a firmware frame buffer) has a card node and no render node
      {{"card0", "by-path"}, nullptr, Painter::Cpu},
      {{}, nullptr, Painter::Cpu},  // no /dev/dri at all: a virtual machine or a container
  };
  for (const auto& c : cases) {
    EXPECT_EQ(painter_for(c.dri, c.always_software), c.want)
        << (c.dri.empty() ? std::string("(none)") : c.dri[0]) << " " << (c.always_software ? c.always_software : "unset");
  }
}

TEST(Painter, AValueTheUserSetIsLeftAsItIs) {
  ::setenv(kCpuPaintingVariable, "0", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  choose_painter();
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "0");
  ::unsetenv(kCpuPaintingVariable);
  choose_painter();
  EXPECT_STREQ(std::getenv(kCpuPaintingVariable), "1");
  ::unsetenv(kCpuPaintingVariable);
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
}  // namespace velmio::shell
