import { render } from "preact";
import "./index.css";
import { App } from "./App";
import { interceptLinks } from "./lib";

// In the app, links meant for a new window open outside it; in a browser this does nothing.
interceptLinks();

const root = document.getElementById("root");
if (root) render(<App panel={new URLSearchParams(window.location.search).has("panel")} />, root);
