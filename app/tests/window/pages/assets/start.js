// The test start page: shows that the bridge answers, then holds one command worker so that a
// test can quit the app while a long command is still running.
const state = document.getElementById("state");
window.__VELMIO__.invoke("app_version").then((v) => {
  state.textContent = "ready " + v;
  document.body.dataset.ready = "1";
});
window.__VELMIO__.invoke("call", { cmd: "__test_hold", args: { seconds: 600 } });
