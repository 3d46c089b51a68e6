// The command bridge: the pages' messages through the "velmio" script message handler, checked
// (the window's own app page, its token) and answered once each; emitTo events between the
// windows; invoke through the shell's command table.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_rules.h"

namespace velmio::shell {

// One pending answer to a page's message; answered once, on the main thread. One that is let go
// unanswered answers "No answer.".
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

 private:
  void send(const Json& envelope);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The handler of "script-message-with-reply-received::velmio"; `data` is the ShellWindow.
gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* raw_reply,
                    gpointer data);

}  // namespace velmio::shell
