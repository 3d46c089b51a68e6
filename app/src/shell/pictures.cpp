/*
 * Takes each picture request from WebKit on the main thread, fetches its bytes on a pool thread
 * and goes back to the main thread to answer. The request's extra reference travels with the work
 * through all three steps and is dropped after the answer.
 */
#include "shell/pictures.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>

#include "images/images.h"
#include "shell/app_state.h"
#include "shell/image_scheme.h"

namespace velmio::shell {

namespace {

struct PictureJob {
  WebKitURISchemeRequest* request;  // a reference of its own, let go on the main thread
  std::string address;
  images::Guard guard;
};

// Answers on the main thread, with kPictureHeaders.
void answer_picture(WebKitURISchemeRequest* request, const Result<images::Picture>& picture) {
  // A failed fetch still gets a full response, a 404 with an empty body, so the request does not
  // stay pending.
  GBytes* bytes = picture ? g_bytes_new(picture->bytes.data(), picture->bytes.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, picture ? 200 : 404, picture ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : kPictureHeaders) soup_message_headers_append(headers, name, value);
  if (picture) webkit_uri_scheme_response_set_content_type(response, picture->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The fetch, on a pool thread. The error is dropped: the page sees a broken picture, never words,
// and nothing is logged.
void fetch_picture(gpointer data, gpointer) {
  // The job is freed when this function returns, but it does not release the request: the raw
  // pointer copied below carries that reference to the main thread.
  std::unique_ptr<PictureJob> job(static_cast<PictureJob*>(data));
  auto picture = images::email_image(job->address, job->guard);
  WebKitURISchemeRequest* request = job->request;
  on_main_thread([request, picture = std::move(picture)]() {
    answer_picture(request, picture);
    g_object_unref(request);
  });
}

}  // namespace

void on_image_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // Made on the first request and kept for the life of the process; requests beyond kSlots wait in
  // its queue.
  static GThreadPool* pool = g_thread_pool_new(fetch_picture, nullptr, static_cast<gint>(images::kSlots), FALSE, nullptr);
  std::string path;
  // An address that does not parse leaves the path empty, and the job is queued all the same so
  // that the request gets its answer.
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    path = g_uri_get_path(uri);
    g_uri_unref(uri);
  }
  auto* job = new PictureJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), images::image_address(path),
                             picture_guard(app.launch.kind)};
  g_thread_pool_push(pool, job, nullptr);
}

}  // namespace velmio::shell
