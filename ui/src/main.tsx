import { render } from "preact";
import "./index.css";
import { App } from "./App";
import { setSenderPictureSource } from "./components";
import { currentLanguage, loadLanguage } from "./i18n";
import { api, inApp, interceptLinks } from "./lib";
import { askStartEarly } from "./app/earlyStart";

const params = new URLSearchParams(window.location.search);
const galleryBuild = import.meta.env.MODE !== "production";
const gallery = galleryBuild && params.has("gallery");

// The main window's first questions go to the core at once, beside the language's chunk.
if (inApp && !params.has("panel") && !gallery) askStartEarly();

// The chosen language's texts arrive as a chunk of their own, asked for before anything else and
// awaited before the first screen draws, so that nothing shows in English first.
const language = loadLanguage(currentLanguage());

// In the app, links meant for a new window open outside it; in a browser this does nothing.
interceptLinks();
// The round pictures beside senders come from the core's `avatar` (the gallery puts its own in).
setSenderPictureSource((address) => api.avatar(address));

const root = document.getElementById("root");
// The controls gallery exists in development and test builds only: in the release build the
// condition is false at build time and the gallery is left out of the bundle. It is imported only
// when asked for: a static import would keep the modules it shows with the page (the composer's
// editor, the settings) in the first screen's script, whatever the condition.
if (root) {
  if (gallery) {
    void Promise.all([import("./gallery/Gallery"), language]).then(([{ Gallery }]) => render(<Gallery />, root));
  } else void language.then(() => render(<App panel={params.has("panel")} />, root));
}
