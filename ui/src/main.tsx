import { render } from "preact";
import "./index.css";
import { App } from "./App";

const root = document.getElementById("root");
if (root) render(<App panel={new URLSearchParams(window.location.search).has("panel")} />, root);
