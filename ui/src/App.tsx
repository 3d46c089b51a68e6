import "./app/app.css";
import { Root } from "./app/Root";
import { SettingsProvider } from "./app/SettingsContext";
import { frameSlots } from "./app/frameSlots";

// The page's top: the main window's root, or the panel view when the page was opened with
// "?panel" (it shares the settings context but not the root or the frame).
export function App({ panel }: { panel: boolean }) {
  if (panel) {
    return (
      <SettingsProvider>
        <div class="p-4">Velmio</div>
      </SettingsProvider>
    );
  }
  return <Root slots={frameSlots} />;
}
