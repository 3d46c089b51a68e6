// The input test page: records the shell's events and the mouse buttons the page sees.
window.__seen = [];
const note = (entry) => window.__seen.push(entry);
for (const event of ["travel", "open-settings", "window-focus", "panel-answer", "banner-clicked"]) {
  window.__VELMIO__.listen(event, (payload) => note({ event, payload }));
}
for (const kind of ["mousedown", "mouseup", "auxclick"]) {
  window.addEventListener(kind, (e) => note({ mouse: kind, button: e.button }), true);
}
document.body.dataset.ready = "1";
