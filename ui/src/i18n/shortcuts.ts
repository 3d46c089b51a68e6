// Shortcut hints, written in one place. On this desktop the command modifier is Ctrl, so every
// hint a screen or a translation shows ("Ctrl+N", "Ctrl+A", "Ctrl+,") comes from `shortcutText`,
// and translated sentences take the hint as a placeholder instead of spelling the key themselves.

/** The name of the command modifier as the keyboard labels it. */
export const COMMAND_KEY = "Ctrl";

const NAMED: Record<string, string> = {
  mod: COMMAND_KEY,
  ctrl: "Ctrl",
  shift: "Shift",
  alt: "Alt",
  esc: "Esc",
  escape: "Esc",
  enter: "Enter",
  comma: ",",
  space: "Space",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
};

/** "mod+a" -> "Ctrl+A", "mod+shift+comma" -> "Ctrl+Shift+,", "e" -> "E", "mod+backspace" -> "Ctrl+Backspace". */
export function shortcutText(spec: string): string {
  return spec
    .split("+")
    .map((part) => NAMED[part.toLowerCase()] ?? (part.length === 1 ? part.toUpperCase() : part[0]!.toUpperCase() + part.slice(1).toLowerCase()))
    .join("+");
}
