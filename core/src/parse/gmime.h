// GMime objects owned the RAII way, for the modules that read or build MIME with GMime, and
// the one way they are written out.
//
// A GPtr holds one reference to a GLib object and drops it when it goes; `adopt` takes a
// reference the caller already owns (what a GMime `_new` function hands back), `share` adds one
// of its own to an object someone else owns. Call init_gmime (parse/charset.h) before any GMime
// function.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <utility>

namespace velmio::parse {

template <class T>
struct GPtr {
  T* p = nullptr;
  GPtr() = default;
  explicit GPtr(T* v) : p(v) {}
  GPtr(GPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  GPtr& operator=(GPtr&& o) noexcept {
    if (this != &o) {
      if (p) g_object_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  ~GPtr() {
    if (p) g_object_unref(p);
  }
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(p, nullptr); }

  static GPtr adopt(T* owned) { return GPtr(owned); }
  static GPtr share(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GPtr(borrowed);
  }
};

// The object written as a MIME entity (its headers and content) with CR LF line ends.
inline std::string written(GMimeObject* object) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  auto stream = GPtr<GMimeStream>::adopt(g_mime_stream_mem_new());
  (void)g_mime_object_write_to_stream(object, options, stream.get());
  g_mime_format_options_free(options);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace velmio::parse
