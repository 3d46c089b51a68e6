// Runs inside a same-origin child frame: it has no bridge object of its own, and what it posts to
// the message handler directly must be refused.
window.childResult = new Promise((resolve) => {
  const report = { hasBridge: typeof window.__VELMIO__ !== "undefined" };
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.velmio) {
    report.post = "no handler";
    resolve(report);
    return;
  }
  handlers.velmio
    .postMessage({ kind: "invoke", cmd: "app_version", args: {} })
    .then((text) => { report.post = String(text); resolve(report); },
          (e) => { report.post = "error " + e; resolve(report); });
});
