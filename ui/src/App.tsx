import "./app/app.css";
import { Root } from "./app/Root";
import { SettingsProvider } from "./frame/SettingsContext";
import { frameSlots } from "./app/frameSlots";
import { TooltipLayer } from "./components";
import { panelView } from "./app/lazyParts";

// The page's top: the main window's root, or the panel view when the page was opened with
// "?panel" (its own copy of the settings context, but not the root or the frame).
export function App({ panel }: { panel: boolean }) {
  if (panel) {
    return (
      <SettingsProvider>
        <TooltipLayer />
        <panelView.View />
      </SettingsProvider>
    );
  }
  return <Root slots={frameSlots} />;
}
