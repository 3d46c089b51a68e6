#include "shell/bridge_script.h"

#include "model/read.h"

namespace velmio::shell {

namespace {

// Answers come back as JSON text {"ok": value} or {"err": failure}; a failure rejects with the
// {code, message} object of `call` or the plain text of any other refusal. An answer with long
// texts also names them ("parts": {id, chunks}) and holds {token: i} in place of text i: the
// chunks are fetched all at once, each as [text], joined, and put in place as the JSON is read
// again (it is short without them).
constexpr const char* kBody = R"JS(
  const handler = window.webkit.messageHandlers.velmio;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const encode = encodeURIComponent;
  const PromiseCtor = Promise;
  const all = Promise.all.bind(Promise);
  const isArray = Array.isArray;
  const hasOwn = (o, key) => Object.prototype.hasOwnProperty.call(o, key);
  const listeners = new Map();
  const why = (e) => String(e && e.message ? e.message : e);
  const chunk = (id, part, n) => post({ token, kind: "part", id, part, chunk: n }).then((got) => {
    if (isArray(got) && typeof got[0] === "string") return got[0];
    const failure = parse(got);
    throw failure ? failure.err : "No answer.";
  });
  const withTexts = (text, parts) => {
    const texts = [];
    for (let p = 0; p < parts.chunks.length; p++) {
      const pieces = [];
      for (let n = 0; n < parts.chunks[p]; n++) pieces.push(chunk(parts.id, p, n));
      texts.push(all(pieces).then((got) => got.join("")));
    }
    // "in" rather than a method: no function the page could replace ever sees the token.
    return all(texts).then((got) => parse(text, (key, value) =>
      value !== null && typeof value === "object" && !isArray(value) && token in value ? got[value[token]] : value));
  };
  const send = (message) => new PromiseCtor((resolve, reject) => {
    const settle = (answer) => {
      if (answer && hasOwn(answer, "ok")) resolve(answer.ok);
      else reject(answer ? answer.err : "No answer.");
    };
    post(message).then((text) => {
      let answer;
      try {
        answer = parse(text);
      } catch (e) {
        reject(why(e));
        return;
      }
      if (answer && answer.parts) withTexts(text, answer.parts).then(settle, (e) => reject(typeof e === "string" ? e : why(e)));
      else settle(answer);
    }, (e) => reject(why(e)));
  });
  const invoke = (cmd, args) =>
    send({ token, kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args });
  const listen = (event, cb) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (payload) => cb(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const emitTo = (target, event, payload) =>
    send({ token, kind: "emit", label: String(target), event: String(event),
           payload: payload === undefined ? null : payload }).then(() => undefined);
  const schemeUrl = (address) => "zibboimage://localhost/" + encode(String(address));
  // A left press on an element that carries the drag-region attribute itself moves the window
  // (its children, such as buttons, keep their clicks).
  window.addEventListener("mousedown", (e) => {
    const t = e.target;
    if (e.button !== 0 || !t || typeof t.hasAttribute !== "function" || !t.hasAttribute("data-drag-region")) return;
    invoke("start_dragging").catch(() => {});
  }, true);
  Object.defineProperty(window, "__VELMIO_DELIVER__", {
    // Answers false when no one listens, else a promise that settles once every listener's answer
    // has: the shell waits for it where an event asks the page to finish work first.
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set || set.size === 0) return false;
      const answers = [];
      for (const cb of [...set]) {
        try { answers.push(cb(payload)); } catch (e) { setTimeout(() => { throw e; }); }
      }
      return PromiseCtor.allSettled(answers).then(() => true);
    },
  });
  Object.defineProperty(window, "__VELMIO__", {
    value: freeze({ label, invoke, listen, emitTo, schemeUrl }),
    enumerable: true,
  });
)JS";

}  // namespace

std::string bridge_script(std::string_view label, std::string_view token) {
  return "(() => {\n  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.velmio) return;\n"
         "  const token = " + dump_json(Json(std::string(token))) + ";\n  const label = " +
         dump_json(Json(std::string(label))) + ";\n" + kBody + "})();\n";
}

}  // namespace velmio::shell
