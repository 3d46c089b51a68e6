// What the page may reach: window.checkPolicy(port) answers, for each kind of request, whether it
// got through.
const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function image(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve("loaded");
    img.onerror = () => resolve("blocked");
    img.src = src;
    document.body.appendChild(img);
    setTimeout(() => resolve("timeout"), 5000);
  });
}

function blobFrame() {
  return new Promise((resolve) => {
    const html = new Blob(["<!doctype html><p id='in'>inside the blob frame</p>"], { type: "text/html" });
    const frame = document.createElement("iframe");
    frame.onload = () => {
      try {
        const p = frame.contentDocument && frame.contentDocument.getElementById("in");
        resolve(p ? p.textContent : "empty");
      } catch (e) {
        resolve("unreadable " + e);
      }
    };
    frame.src = URL.createObjectURL(html);
    document.body.appendChild(frame);
    setTimeout(() => resolve("timeout"), 5000);
  });
}

window.checkPolicy = async (port) => {
  const result = {};
  try {
    await fetch("http://127.0.0.1:" + port + "/fetched");
    result.fetch = "reached";
  } catch (e) {
    result.fetch = "refused";
  }
  const bytes = Uint8Array.from(atob(PNG), (c) => c.charCodeAt(0));
  result.dataImage = await image("data:image/png;base64," + PNG);
  result.httpImage = await image("http://127.0.0.1:" + port + "/image.png");
  result.blobImage = await image(URL.createObjectURL(new Blob([bytes], { type: "image/png" })));
  result.otherSchemeImage = await image("ftp://127.0.0.1:" + port + "/image.png");
  result.blobFrame = await blobFrame();
  result.inline = document.getElementById("inline").textContent;
  return result;
};
