// The shared full-window layout of the sign-in screens.
import type { ComponentChildren } from "preact";
import { ProviderLogo } from "../components";
import { translate } from "../i18n";
import "./account.css";

/** The shared full-window layout of the sign-in screens: a drag strip and a centred card. */
export function WelcomeCard({
  children,
  foot,
  logo = true,
  wide = false,
  back,
}: {
  children?: ComponentChildren;
  foot?: ComponentChildren;
  logo?: boolean;
  wide?: boolean;
  /** A "Back" button beside the logo. */
  back?: () => void;
}) {
  return (
    <div class="welcome">
      <div class="welcome-drag" data-drag-region="" />
      <div class={`welcome-card${wide ? " welcome-card-wide" : ""}`}>
        {back ? (
          <div class="welcome-top">
            <button type="button" class="btn btn-sm btn-ghost" onClick={back}>
              {translate("Back")}
            </button>
            {logo && <ProviderLogo />}
          </div>
        ) : (
          logo && <ProviderLogo />
        )}
        {children}
      </div>
      {foot && <div class="welcome-foot">{foot}</div>}
    </div>
  );
}
