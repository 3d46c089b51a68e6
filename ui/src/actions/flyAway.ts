// The delete effect: a sheet with the row's subject rises, folds and flies to the window's
// corner, with two short noise bursts unless the setting is "quiet" ("off" plays nothing).
import "./actions.css";

export interface Burst {
  after: number;
  length: number;
  from: number;
  to: number;
  peak: number;
}

export const BURSTS: readonly Burst[] = [
  { after: 0.26, length: 0.16, from: 5200, to: 3000, peak: 0.09 },
  { after: 0.64, length: 0.45, from: 450, to: 2400, peak: 0.14 },
];

type AudioCtor = new () => AudioContext;
let audio: AudioContext | null = null;

/** For tests: the audio context made at the first sound is forgotten. */
export function resetAudio(): void {
  audio = null;
}

function audioCtor(): AudioCtor | null {
  // Older WebKit names it with a prefix; either may be missing where the page runs.
  const w: { AudioContext?: AudioCtor; webkitAudioContext?: AudioCtor } = window as Window & { webkitAudioContext?: AudioCtor };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/** Two band-passed white-noise bursts through one context, made once and resumed when suspended. */
export function playBursts(): void {
  try {
    const Ctor = audioCtor();
    if (!Ctor) return;
    audio ??= new Ctor();
    const ctx = audio;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    for (const b of BURSTS) {
      const start = ctx.currentTime + b.after;
      const frames = Math.max(1, Math.floor(ctx.sampleRate * b.length));
      const buffer = ctx.createBuffer(1, frames, ctx.sampleRate);
      const data = buffer.getChannelData(0);
      for (let i = 0; i < frames; i++) data[i] = Math.random() * 2 - 1;
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      const filter = ctx.createBiquadFilter();
      filter.type = "bandpass";
      filter.Q.value = 1.2;
      filter.frequency.setValueAtTime(b.from, start);
      filter.frequency.exponentialRampToValueAtTime(b.to, start + b.length * 0.85);
      const gain = ctx.createGain();
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(b.peak, start + b.length * 0.3);
      gain.gain.exponentialRampToValueAtTime(0.001, start + b.length);
      source.connect(filter);
      filter.connect(gain);
      gain.connect(ctx.destination);
      source.start(start);
      source.stop(start + b.length);
    }
  } catch {
    // Sound that cannot play is not worth a message.
  }
}

function reducedMotion(): boolean {
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
  } catch {
    return false;
  }
}

function el(tag: string, cls: string, text?: string): HTMLElement {
  const e = document.createElement(tag);
  e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function face(title: string): HTMLElement {
  const f = el("div", "fly-face");
  f.append(el("div", "fly-title", title), el("div", "fly-line"), el("div", "fly-line"), el("div", "fly-line fly-line-short"));
  return f;
}

const KEEP = { fill: "forwards" as const };

/** Plays the delete effect from a row's element; nothing for "off" or an element out of sight. */
export function flyAway(element: HTMLElement, mode: string, count: number): HTMLElement | null {
  if (mode === "off") return null;
  const box = element.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return null;
  if (box.bottom < 0 || box.right < 0 || box.top > window.innerHeight || box.left > window.innerWidth) return null;
  if (mode === "sound") playBursts();

  const subject = element.querySelector(".thread-subject, .news-name")?.textContent ?? "";
  const sheet = el("div", "fly fly-sheet");
  sheet.setAttribute("aria-hidden", "true");
  sheet.style.setProperty("--fly-x", `${box.left + box.width / 2}px`);
  sheet.style.setProperty("--fly-y", `${box.top + box.height / 2}px`);
  const top = el("div", "fly-half fly-half-top");
  top.append(face(subject), el("div", "fly-back"));
  const bottom = el("div", "fly-half fly-half-bottom");
  bottom.append(face(""), el("div", "fly-back"));
  sheet.append(top, bottom);
  if (count > 1) {
    sheet.append(el("div", "fly-count", String(count)));
    sheet.dataset.stack = "";
  }
  document.body.append(sheet);
  const remove = () => sheet.remove();

  if (reducedMotion() || typeof sheet.animate !== "function") {
    sheet.style.transition = "opacity 200ms";
    requestAnimationFrame(() => (sheet.style.opacity = "0"));
    setTimeout(remove, 220);
    return sheet;
  }
  const dx = window.innerWidth - 56 - (box.left + box.width / 2);
  const dy = window.innerHeight - 48 - (box.top + box.height / 2);
  sheet.animate(
    [
      { transform: "translateY(10px) rotateX(70deg) scale(0.5)", opacity: 0 },
      { transform: "translateY(-28px) rotateX(12deg) scale(1)", opacity: 1 },
    ],
    { duration: 260, easing: "cubic-bezier(0.2, 0.9, 0.3, 1.15)", ...KEEP },
  );
  top.animate([{ transform: "rotateX(0deg)" }, { transform: "rotateX(-178deg)" }], { delay: 260, duration: 380, easing: "cubic-bezier(0.6, 0, 0.3, 1)", ...KEEP });
  const fly = sheet.animate(
    [
      { offset: 0, transform: "translateY(-28px) rotateX(12deg) scale(1)", opacity: 1 },
      { offset: 0.45, transform: `translate(${dx * 0.45}px, ${dy * 0.3 - 40}px) rotateX(20deg) rotate(-8deg) scale(0.8)`, opacity: 1 },
      { offset: 1, transform: `translate(${dx}px, ${dy}px) rotateX(30deg) rotate(14deg) scale(0.22)`, opacity: 0 },
    ],
    { delay: 640, duration: 560, easing: "cubic-bezier(0.65, 0, 0.35, 1)", ...KEEP },
  );
  fly.onfinish = remove;
  setTimeout(remove, 1500);
  return sheet;
}
