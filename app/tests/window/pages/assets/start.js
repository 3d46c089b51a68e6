// The test start page: shows that the bridge answers, then holds one command worker so that a
// test can quit the app while a long command is still running.
//
// Loaded as the panel's page ("?panel") it holds nothing: it answers the main page with what it
// reads from local storage, and tells it which events reach the panel.
const state = document.getElementById("state");
if (location.search === "?panel") {
  const tell = (what) => window.__VELMIO__.emitTo("main", "panel-answer", what);
  window.__VELMIO__.listen("ask-panel", (key) => tell({ stored: localStorage.getItem(key) }));
  window.__VELMIO__.listen("travel", (payload) => tell({ travel: payload }));
  window.__VELMIO__.listen("open-settings", () => tell({ settings: true }));
  state.textContent = "panel";
} else {
  window.__VELMIO__.invoke("app_version").then((v) => {
    state.textContent = "ready " + v;
    document.body.dataset.ready = "1";
  });
  window.__VELMIO__.invoke("call", { cmd: "__test_hold", args: { seconds: 600 } });
}
