// The recovery key, shown once: for the first device's setup and for a new key made on the
// Profile page. It covers the whole window, and only "Continue" with the box ticked ends it. The
// key is selectable text and reaches the clipboard only when the user presses Copy.
import { createPortal } from "preact/compat";
import { useEffect, useState } from "preact/hooks";
import { Check, KeyRound } from "lucide-preact";
import { Icon } from "../components";
import { translate } from "../i18n";
import { copyText } from "../lib";
import "./account.css";

export function SaveRecoveryKeyScreen({ recoveryKey, done, cover = false }: { recoveryKey: string; done: () => void; cover?: boolean }) {
  const [copied, setCopied] = useState(false);
  const [saved, setSaved] = useState(false);

  // Over the settings, Escape would close the page below and the key with it: while the cover
  // shows, the key never reaches the page's own listeners.
  useEffect(() => {
    if (!cover) return;
    const swallow = (event: KeyboardEvent) => {
      if (event.key === "Escape") event.stopPropagation();
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, [cover]);

  const screen = (
    <div class={`welcome recovery-key-screen${cover ? " recovery-key-cover" : ""}`}>
      <div class="welcome-card welcome-card-wide">
        <div class="welcome-card-drag" data-drag-region="" />
        <Icon icon={KeyRound} size="l" />
        <h1 class="welcome-title">{translate("Save your recovery key")}</h1>
        <p class="welcome-intro">
          {translate(
            "Your inboxes and settings are locked so only your own devices can open them. Not even Velmio can. If you ever lose every device, this key is the only way to unlock them, so save it in your password manager. We can't show it again.",
          )}
        </p>
        <div class="recovery-key-row">
          <div class="number-box recovery-key selectable" role="textbox" aria-readonly="true" aria-label={translate("Recovery key")}>
            {recoveryKey}
          </div>
          <button
            type="button"
            class="btn btn-secondary"
            onClick={() =>
              void copyText(recoveryKey).then(
                () => setCopied(true),
                () => setCopied(false),
              )
            }
          >
            {copied && <Icon icon={Check} size="s" />}
            {copied ? translate("Copied") : translate("Copy")}
          </button>
        </div>
        <p class="fine-print">{translate("Your email itself is always safe with your email provider.")}</p>
        <label class="check-row">
          <input type="checkbox" checked={saved} onChange={(e) => setSaved((e.currentTarget as HTMLInputElement).checked)} />
          <span>{translate("I've saved it somewhere safe")}</span>
        </label>
        <button type="button" class="btn btn-primary btn-block" disabled={!saved} onClick={() => saved && done()}>
          {translate("Continue")}
        </button>
      </div>
    </div>
  );
  return cover ? createPortal(screen, document.body) : screen;
}
