// The app settings of one window: loaded from the core, applied to the document's root element,
// changed optimistically (a refused save reloads the stored value) and reloaded on
// "settings-changed".
import { createContext, type ComponentChildren } from "preact";
import { useContext, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, onShellEvent, runShell } from "../lib";

export type Settings = Record<string, string>;

export interface SettingsApi {
  settings: Settings;
  /** Shows the value at once and stores it; resolves true once stored, false when refused (the
   * stored value is then shown again). */
  change(key: string, value: string): Promise<boolean>;
  reload(): Promise<void>;
  /** The promise of the latest save (resolved when there was none). */
  whenSaved(): Promise<void>;
}

const Ctx = createContext<SettingsApi | null>(null);

/** The visual settings on the root element, and the window's theme told to the shell. */
export function applyVisualSettings(settings: Settings, root: HTMLElement = document.documentElement): void {
  const theme = settings["theme"];
  if (theme === "light" || theme === "dark") root.dataset["theme"] = theme;
  else delete root.dataset["theme"];
  root.dataset["density"] = settings["density"] || "comfortable";
  root.dataset["preview"] = settings["preview_lines"] || "1";
  // The reading size also sets the message text scale (the stylesheet maps it to --text-scale).
  root.dataset["reading"] = settings["reading_size"] || "normal";
  runShell("set_window_theme", { theme: theme || "system" });
}

function asSettings(answer: unknown): Settings {
  const out: Settings = {};
  if (answer && typeof answer === "object" && !Array.isArray(answer)) {
    for (const [k, v] of Object.entries(answer)) out[k] = typeof v === "string" ? v : String(v);
  }
  return out;
}

export function SettingsProvider({ children }: { children?: ComponentChildren }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const held = useRef<Settings>({});
  const saving = useRef<Promise<unknown>>(Promise.resolve());
  const alive = useRef(true);

  const put = (next: Settings) => {
    held.current = next;
    applyVisualSettings(next);
    if (alive.current) setSettings(next);
  };

  const reload = async () => {
    try {
      put(asSettings(await api.appSettings()));
    } catch {
      // A failed load keeps what was held (an empty set the first time).
      put({ ...held.current });
    }
  };

  const value = useMemo<SettingsApi | null>(() => {
    if (!settings) return null;
    return {
      settings,
      reload,
      whenSaved: () => saving.current.then(() => undefined),
      change(key, next) {
        put({ ...held.current, [key]: next });
        const save = (async () => {
          try {
            await api.setSetting(key, next);
            return true;
          } catch {
            await reload();
            return false;
          }
        })();
        saving.current = save;
        return save;
      },
    };
  }, [settings]);

  // Loaded as the provider is first drawn, not a frame later: it draws nothing until the answer.
  useLayoutEffect(() => {
    alive.current = true;
    void reload();
    const stop = onShellEvent("settings-changed", () => void reload());
    return () => {
      alive.current = false;
      stop();
    };
  }, []);

  if (!value) return null;
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

/** The window's settings; only inside `SettingsProvider`. */
export function useSettings(): SettingsApi {
  const value = useContext(Ctx);
  if (!value) throw new Error("useSettings outside SettingsProvider");
  return value;
}
