// The command bridge: the pages' messages through the "velmio" script message handler, checked
// (the window's own app page, its token) and answered once each; emitTo events between the
// windows; invoke through the shell's command table.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app_rules.h"

namespace velmio::shell {

// One pending answer to a page's message; answered once, on the main thread. One that is let go
// unanswered answers "No answer.".
//
// It holds the JavaScriptCore context the message came in (a context of this process, which
// WebKit shares between messages and lets go when idle), and makes its answer's value there.
// JavaScriptCore is used from the main thread only: every answer is given there, and a reply is
// made (`make_reply`) so that the last reference let go on a worker (a command's thread ending
// after it handed the answer over) has it destroyed on the main thread, never there. A page
// reloaded or a panel closed meanwhile changes nothing here: the context is ours until the reply
// goes, and WebKit drops an answer for a page that is gone.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void ok(const Json& value) { send(Json{{"ok", value}}); }
  void refuse(const Json& failure) { send(Json{{"err", failure}}); }
  // An envelope already written as JSON text: a large answer is written where it was made (a
  // worker), so the main thread only hands the text on and the window keeps answering input.
  void send_text(const std::string& envelope);
  // One chunk of a held text, as the array [text]: a refusal is a JSON string, a chunk never.
  void send_chunk(std::string_view bytes);

 private:
  void send(const Json& envelope);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// A shared reply for a page's message whose reference may be let go on any thread: the reply is
// destroyed on the main thread. Main thread.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context);

// The handler of "script-message-with-reply-received::velmio"; `data` is the ShellWindow.
gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                    gpointer data);

}  // namespace velmio::shell
