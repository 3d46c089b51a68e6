// GMime's set-up, the release of GObjects and the writing of entities.
#include "parse/gobject.h"

#include <gmime/gmime.h>

#include <mutex>

namespace velmio::parse {

void unref_object(void* object) {
  if (object) g_object_unref(object);
}

void ref_object(void* object) {
  if (object) g_object_ref(object);
}

void init_gmime() {
  // Threads racing on the first call wait here until g_mime_init has returned, so none proceeds
  // with GMime half set up.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string written(GMimeObject* entity) {
  init_gmime();
  struct OptionsFree {
    void operator()(GMimeFormatOptions* o) const { g_mime_format_options_free(o); }
  };
  const std::unique_ptr<GMimeFormatOptions, OptionsFree> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  const GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  // A failed write may leave part of the entity in the stream; returning here discards it.
  if (g_mime_object_write_to_stream(entity, options.get(), stream.get()) < 0) return {};
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  // The stream owns the array and frees it on return, so the bytes are copied out, by length to
  // keep any NUL.
  return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

}  // namespace velmio::parse
