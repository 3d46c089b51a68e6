import type { LucideIcon } from "lucide-preact";
import { Loader } from "lucide-preact";

export type IconSize = "xs" | "s" | "m" | "l";
const PX: Record<IconSize, number> = { xs: 13, s: 15, m: 18, l: 20 };

/** A stroke icon, hidden from assistive technology (the control around it carries the name). */
export function Icon({ icon: Glyph, size = "m", class: extra }: { icon: LucideIcon; size?: IconSize; class?: string }) {
  return (
    <Glyph
      class={`icon icon-${size}${extra ? ` ${extra}` : ""}`}
      size={PX[size]}
      strokeWidth={1.6}
      aria-hidden="true"
    />
  );
}

/** The loader turning once every 0.8 s; it keeps turning under reduced motion. */
export function Spinner({ size = "s" }: { size?: IconSize }) {
  return <Icon icon={Loader} size={size} class="spin" />;
}
