// The HTML parser's default options and the owner of its output, for every caller of gumbo in the core.
#pragma once

#include <dlfcn.h>
#include <gumbo.h>

#include <cstdio>
#include <cstdlib>

namespace velmio::parse {

// gumbo exports its defaults as data (kGumboDefaultOptions). The library is loaded on its first
// call (cmake/load_late.cmake), and data can't be reached through a call: a program that named it
// would fail to link. So they are looked up once the library is loaded, by the call before.
inline const GumboOptions& gumbo_defaults() {
  static const GumboOptions options = [] {
    (void)gumbo_normalized_tagname(GUMBO_TAG_HTML);  // loads the library
    const void* found = dlsym(RTLD_DEFAULT, "kGumboDefaultOptions");
    if (found == nullptr) {
      std::fprintf(stderr, "velmio: the HTML parser's library has no default options\n");
      std::abort();
    }
    return *static_cast<const GumboOptions*>(found);
  }();
  return options;
}

// Owns a parse's output. Gumbo frees it through the options' allocator, which no caller changes.
struct GumboFree {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&gumbo_defaults(), out); }
};

}  // namespace velmio::parse
