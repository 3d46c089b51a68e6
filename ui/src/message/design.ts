// Whether a mail has a design of its own. Only mail without one is drawn in dark colours: a
// newsletter's colours, pictures and wide tables are made for white paper.

const NAMED: Record<string, [number, number, number]> = {
  black: [0, 0, 0],
  white: [255, 255, 255],
  gray: [128, 128, 128],
  grey: [128, 128, 128],
  dimgray: [105, 105, 105],
  dimgrey: [105, 105, 105],
  darkgray: [169, 169, 169],
  darkgrey: [169, 169, 169],
};

function clean(value: string): string {
  return value.trim().toLowerCase().replace(/!important$/, "").trim();
}

/** The red, green and blue of a colour text, or null when it is not a colour read here. */
export function readColour(value: string): [number, number, number] | null {
  const v = clean(value);
  if (NAMED[v]) return NAMED[v];
  let m = /^#([0-9a-f]{3})$/.exec(v);
  if (m) return [...m[1]!].map((c) => parseInt(c + c, 16)) as [number, number, number];
  m = /^#([0-9a-f]{6})$/.exec(v);
  if (m) return [0, 2, 4].map((i) => parseInt(m![1]!.slice(i, i + 2), 16)) as [number, number, number];
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/.exec(v);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])];
  return null;
}

export function isLightBackground(value: string): boolean {
  const v = clean(value);
  if (["", "none", "transparent", "inherit", "initial", "unset", "white", "#fff", "#ffffff"].includes(v)) return true;
  const c = readColour(v);
  return c !== null && Math.min(...c) >= 250;
}

export function isDarkText(value: string): boolean {
  const v = clean(value);
  if (["inherit", "initial", "currentcolor", "unset", "windowtext", ""].includes(v)) return true;
  const c = readColour(v);
  if (c === null) return false;
  const hi = Math.max(...c);
  return (hi - Math.min(...c) <= 24 && hi <= 140) || hi <= 100;
}

/** The declarations of an inline style, property names lower-cased, in order. */
function declarations(style: string): [string, string][] {
  const out: [string, string][] = [];
  for (const part of style.split(";")) {
    const at = part.indexOf(":");
    if (at > 0) out.push([part.slice(0, at).trim().toLowerCase(), part.slice(at + 1).trim()]);
  }
  return out;
}

/** True when the mail sets no colours, backgrounds or wide layout of its own. */
export function isPlainDesign(doc: Document): boolean {
  for (const el of doc.querySelectorAll("*")) {
    if (el.hasAttribute("background")) return false;
    const bg = el.getAttribute("bgcolor");
    if (bg !== null && !isLightBackground(bg)) return false;
    const tag = el.tagName.toLowerCase();
    const inLink = el.closest("a") !== null;
    if (tag === "font" && !inLink) {
      const color = el.getAttribute("color");
      if (color !== null && !isDarkText(color)) return false;
    }
    if (tag === "body") {
      const text = el.getAttribute("text");
      if (text !== null && !isDarkText(text)) return false;
    }
    if ((tag === "table" || tag === "td") && parseInt(el.getAttribute("width") ?? "", 10) >= 480) return false;
    const style = el.getAttribute("style");
    if (style && tag !== "img") {
      for (const [name, value] of declarations(style)) {
        if (name === "background-image" && clean(value) !== "none") return false;
        if ((name === "background-color" || name === "background") && !isLightBackground(value)) return false;
        if (name === "color" && !inLink && !isDarkText(value)) return false;
      }
    }
  }
  for (const style of doc.querySelectorAll("style")) {
    const css = style.textContent ?? "";
    for (const m of css.matchAll(/(?:^|[;{\s])background(?:-color|-image)?\s*:\s*([^;}]*)/gi)) {
      if (!isLightBackground(m[1]!)) return false;
    }
    for (const m of css.matchAll(/(?:^|[;{\s])color\s*:\s*([^;}]*)/gi)) {
      if (!isDarkText(m[1]!)) return false;
    }
  }
  return true;
}

/** The dark decision of a message frame: the theme setting, else the system's preference. */
export function decideDark(theme: string | undefined, systemDark: boolean): boolean {
  if (theme === "dark") return true;
  if (theme === "light") return false;
  return systemDark;
}
