import type { JSX } from "preact";
import type { LucideIcon } from "lucide-preact";
import { shortcutText } from "../i18n/shortcuts";
import { Icon, Spinner } from "./Icon";

type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "icon" | "label" | "onClick">;

/**
 * A square icon button. Its accessible name is the label; its tooltip is the tip (else the label)
 * with the shortcut, if any, in a key chip. `spinning` shows the turning loader instead of the icon.
 */
export function IconButton({
  icon,
  label,
  tip,
  shortcut,
  pressed,
  small,
  spinning,
  disabled,
  action,
  class: extra,
  ...rest
}: ButtonProps & {
  icon: LucideIcon;
  label: string;
  tip?: string;
  shortcut?: string;
  pressed?: boolean;
  small?: boolean;
  spinning?: boolean;
  disabled?: boolean;
  action?: (event: MouseEvent) => void;
  class?: string;
}) {
  const size = small ? "s" : "m";
  return (
    <button
      type="button"
      {...rest}
      class={`icon-btn${small ? " icon-btn-sm" : ""}${extra ? ` ${extra}` : ""}`}
      aria-label={label}
      aria-pressed={pressed === undefined ? undefined : pressed}
      data-tip={tip ?? label}
      data-tip-key={shortcut ? shortcutText(shortcut) : undefined}
      disabled={disabled}
      onClick={action}
    >
      {spinning ? <Spinner size={size} /> : <Icon icon={icon} size={size} />}
    </button>
  );
}
