// Test-only init script: defines the shell's page-side bridge object over the fixture server, so
// the page runs in app mode in a plain browser. Shell commands go to /api/shell (which records
// them), events come from /api/events (one stream per window label), and window-to-window events
// go through /api/emit. The window's own focus and blur stand in for the shell's focus event.
(() => {
  if (location.pathname !== "/" && location.pathname !== "/index.html") return;
  const label = new URLSearchParams(location.search).has("panel") ? "panel" : "main";
  const listeners = new Map();
  const deliver = (event, payload) => {
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };
  const source = new EventSource(`/api/events?label=${label}`);
  window.__e2eEventsOpen = new Promise((resolve) => source.addEventListener("open", () => resolve(true), { once: true }));
  source.onmessage = (m) => {
    const { event, payload } = JSON.parse(m.data);
    deliver(event, payload);
  };
  window.addEventListener("focus", () => deliver("window-focus", true));
  window.addEventListener("blur", () => deliver("window-focus", false));
  async function post(path, body) {
    const response = await fetch(path, {
      method: "POST",
      headers: { "content-type": "application/json", "x-tobri": "1" },
      body: JSON.stringify(body),
    });
    const value = await response.json();
    if (!response.ok) throw value;
    return value;
  }
  window.__VELMIO__ = Object.freeze({
    label,
    invoke: (cmd, args) => post("/api/shell", { label, cmd, args: args ?? {} }),
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return () => set.delete(cb);
    },
    emitTo: (to, event, payload) => post("/api/emit", { to, event, payload: payload ?? null }).then(() => undefined),
    schemeUrl: (address) => "zibboimage://localhost/" + encodeURIComponent(address),
  });
})();
