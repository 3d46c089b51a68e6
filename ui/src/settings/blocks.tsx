// The pieces every settings page is built from: the page, its sections and rows, an empty state,
// and the controls bound to one app setting. A page is only a column of these, so every page
// looks and behaves alike.
import type { ComponentChildren } from "preact";
import type { LucideIcon } from "lucide-preact";
import { Check, ChevronDown } from "lucide-preact";
import { DropdownMenu, Icon, MenuItem } from "../components";
import { useSettings } from "../frame/SettingsContext";
import { translate } from "../i18n";
import "./settings.css";

export function SettingsPage({
  title,
  intro,
  action,
  children,
}: {
  title: string;
  intro?: ComponentChildren;
  /** A control on the right of the title. */
  action?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <div class="settings-page">
      <div class="settings-page-head">
        <h1 class="settings-title">{title}</h1>
        {action && <div class="settings-page-action">{action}</div>}
      </div>
      {intro && <p class="settings-intro">{intro}</p>}
      {children}
    </div>
  );
}

export function SettingsSection({ title, note, children }: { title?: ComponentChildren; note?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <section class="settings-section">
      {title && <h2 class="settings-section-title">{title}</h2>}
      <div class="group">{children}</div>
      {note && <p class="fine note">{note}</p>}
    </section>
  );
}

export function SettingsRow({
  icon,
  label,
  help,
  stacked = false,
  children,
}: {
  icon?: LucideIcon;
  label: ComponentChildren;
  help?: ComponentChildren;
  /** The control goes under the text instead of on its right (wide controls). */
  stacked?: boolean;
  children?: ComponentChildren;
}) {
  return (
    <div class={`settings-row${stacked ? " settings-row-stacked" : ""}`}>
      {icon && <Icon icon={icon} size="s" class="settings-row-icon" />}
      <div class="settings-row-text">
        <div class="settings-row-label">{label}</div>
        {help && <div class="settings-row-help">{help}</div>}
      </div>
      {children !== undefined && <div class="settings-row-control">{children}</div>}
    </div>
  );
}

export function SettingsEmpty({ title, text }: { title: string; text?: ComponentChildren }) {
  return (
    <div class="settings-empty">
      <strong>{title}</strong>
      {text && <p class="settings-empty-text">{text}</p>}
    </div>
  );
}

export function Switch({
  on,
  label,
  disabled = false,
  change,
}: {
  on: boolean;
  /** The accessible name; the row's visible label says the same. */
  label: string;
  disabled?: boolean;
  change: (on: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="toggle"
      aria-label={label}
      aria-checked={on}
      checked={on}
      disabled={disabled}
      onChange={(e) => change((e.currentTarget as HTMLInputElement).checked)}
    />
  );
}

export interface Choice {
  value: string;
  label: string;
}

/** What both ways of picking one of a few values take. */
interface ChoiceProps {
  options: readonly Choice[];
  value: string;
  label: string;
  /** The whole control at once: a choice that cannot be changed now. */
  disabled?: boolean;
  choose: (value: string) => void;
}

export function Segmented({ options, value, label, disabled = false, choose }: ChoiceProps) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label} aria-disabled={disabled || undefined}>
      {options.map((o) => (
        <button
          type="button"
          role="radio"
          key={o.value}
          aria-checked={o.value === value}
          disabled={disabled}
          onClick={() => {
            if (!disabled && o.value !== value) choose(o.value);
          }}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function ChoiceMenu({ options, value, label, disabled = false, choose }: ChoiceProps) {
  const chosen = options.find((o) => o.value === value);
  return (
    <DropdownMenu
      label={label}
      align="end"
      trigger={(t) => (
        <button type="button" class="btn btn-sm btn-secondary choice-menu" aria-label={label} disabled={disabled} {...t}>
          <span>{chosen ? chosen.label : translate("Choose")}</span>
          <Icon icon={ChevronDown} size="xs" />
        </button>
      )}
    >
      {(close) =>
        options.map((o) => (
          <MenuItem
            key={o.value}
            label={o.label}
            trailing={o.value === value ? <Icon icon={Check} size="s" class="choice-check" /> : undefined}
            action={() => {
              close();
              if (o.value !== value) choose(o.value);
            }}
          />
        ))
      }
    </DropdownMenu>
  );
}

/** A row whose switch shows one app setting ("on" is on) and stores "on" or "off" when flipped. */
export function SettingSwitch({
  setting,
  label,
  help,
  icon,
  disabled,
  changed,
}: {
  setting: string;
  label: string;
  help?: ComponentChildren;
  icon?: LucideIcon;
  disabled?: boolean;
  /** Called with the new value once it is stored. */
  changed?: (on: boolean) => void;
}) {
  const { settings, change } = useSettings();
  return (
    <SettingsRow icon={icon} label={label} help={help}>
      <Switch
        on={settings[setting] === "on"}
        label={label}
        disabled={disabled}
        change={(on) => void change(setting, on ? "on" : "off").then((stored) => stored && changed?.(on))}
      />
    </SettingsRow>
  );
}

/** A row whose segments (or, with `menu`, a choice menu) show one app setting and store the
 * chosen value. */
export function SettingChoice({
  setting,
  label,
  help,
  icon,
  options,
  fallback = "",
  menu = false,
  stacked = false,
  disabled,
  changed,
}: {
  setting: string;
  label: string;
  help?: ComponentChildren;
  icon?: LucideIcon;
  options: readonly Choice[];
  /** The value shown while the setting has never been stored. */
  fallback?: string;
  menu?: boolean;
  stacked?: boolean;
  disabled?: boolean;
  changed?: (value: string) => void;
}) {
  const { settings, change } = useSettings();
  const value = settings[setting] ?? fallback;
  const choose = (next: string) => void change(setting, next).then((stored) => stored && changed?.(next));
  return (
    <SettingsRow icon={icon} label={label} help={help} stacked={stacked}>
      {menu ? (
        <ChoiceMenu options={options} value={value} label={label} disabled={disabled} choose={choose} />
      ) : (
        <Segmented options={options} value={value} label={label} disabled={disabled} choose={choose} />
      )}
    </SettingsRow>
  );
}
