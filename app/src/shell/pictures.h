// Remote pictures: the image scheme's requests, fetched by the core off the main thread and
// answered on it.
#pragma once

#include <webkit2/webkit2.h>

namespace velmio::shell {

// The handler of kImageScheme; `data` is the App. Only the path matters: the remote address,
// percent-encoded, after one or more "/". The fetch runs on a pool of as many threads as the core
// lets fetch at once, so a message with hundreds of pictures queues them instead of holding
// hundreds of threads.
void on_image_scheme(WebKitURISchemeRequest* request, gpointer data);

}  // namespace velmio::shell
