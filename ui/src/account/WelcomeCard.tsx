// The shared full-window layout of the sign-in screens.
import type { ComponentChildren } from "preact";
import { ProviderLogo } from "../components";
import "./account.css";

/** The shared full-window layout of the sign-in screens: a drag strip and a centred card. */
export function WelcomeCard({
  children,
  foot,
  logo = true,
  wide = false,
}: {
  children?: ComponentChildren;
  foot?: ComponentChildren;
  logo?: boolean;
  wide?: boolean;
}) {
  return (
    <div class="welcome">
      <div class="welcome-drag" data-drag-region="" />
      <div class={`welcome-card${wide ? " welcome-card-wide" : ""}`}>
        {logo && <ProviderLogo />}
        {children}
      </div>
      {foot && <div class="welcome-foot">{foot}</div>}
    </div>
  );
}
