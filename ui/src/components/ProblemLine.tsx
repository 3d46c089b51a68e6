import type { ComponentChildren } from "preact";
import { TriangleAlert } from "lucide-preact";
import { translate } from "../i18n";
import { Icon } from "./Icon";

// The main frame registers how to open the AI settings page; until then the link does nothing.
let openAiSettings: () => void = () => {};

export function setOpenAiSettings(open: () => void): void {
  openAiSettings = open;
}

/** The text with the words "Settings › AI" (in the chosen language) turned into a link. */
function withSettingsLink(text: string): ComponentChildren {
  const words = `${translate("Settings")} › ${translate("AI")}`;
  const at = text.indexOf(words);
  if (at < 0) return text;
  return (
    <>
      {text.slice(0, at)}
      <button type="button" class="link-btn" onClick={() => openAiSettings()}>
        {words}
      </button>
      {text.slice(at + words.length)}
    </>
  );
}

export function ProblemLine({ text, children }: { text?: string | null; children?: ComponentChildren }) {
  const hasChildren = children !== undefined && children !== null && children !== false && children !== "";
  if (!text && !hasChildren) return null;
  return (
    <div class="problem" role="alert">
      <Icon icon={TriangleAlert} size="s" />
      <div>
        {text ? withSettingsLink(text) : null}
        {/* The text ends a sentence; the link after it starts the next one. */}
        {text && hasChildren ? " " : null}
        {children}
      </div>
    </div>
  );
}
