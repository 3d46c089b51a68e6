import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flyAway, resetAudio } from "./flyAway";

/** An audio context that records what is made and scheduled. */
class RecordingAudio {
  static made = 0;
  static log: string[] = [];
  state = "suspended";
  currentTime = 0;
  sampleRate = 8000;
  destination = {};
  constructor() {
    RecordingAudio.made++;
  }
  resume() {
    RecordingAudio.log.push("resume");
    this.state = "running";
    return Promise.resolve();
  }
  createBuffer(_c: number, frames: number) {
    return { getChannelData: () => new Float32Array(frames) };
  }
  createBufferSource() {
    return { buffer: null, connect: () => {}, start: (t: number) => RecordingAudio.log.push(`start ${t}`), stop: () => {} };
  }
  private param(name: string) {
    return {
      value: 0,
      setValueAtTime: (v: number) => RecordingAudio.log.push(`${name} set ${v}`),
      linearRampToValueAtTime: (v: number) => RecordingAudio.log.push(`${name} linear ${v}`),
      exponentialRampToValueAtTime: (v: number) => RecordingAudio.log.push(`${name} exp ${v}`),
    };
  }
  createBiquadFilter() {
    return { type: "", Q: { value: 0 }, frequency: this.param("freq"), connect: () => {} };
  }
  createGain() {
    return { gain: this.param("gain"), connect: () => {} };
  }
}

function row(box: Partial<DOMRect> = { left: 10, top: 10, width: 300, height: 40, right: 310, bottom: 50 }) {
  const el = document.createElement("div");
  el.innerHTML = `<span class="thread-subject">Quarterly report</span>`;
  el.getBoundingClientRect = () => box as DOMRect;
  document.body.append(el);
  return el;
}

describe("flyAway", () => {
  let animate: ReturnType<typeof vi.fn>;
  let reduced = false;
  beforeEach(() => {
    vi.useFakeTimers();
    resetAudio();
    RecordingAudio.made = 0;
    RecordingAudio.log = [];
    reduced = false;
    (window as unknown as { AudioContext: unknown }).AudioContext = RecordingAudio;
    window.matchMedia = ((q: string) => ({ matches: reduced && q.includes("reduce") })) as typeof window.matchMedia;
    animate = vi.fn(() => ({ onfinish: null }));
    (HTMLElement.prototype as unknown as { animate: unknown }).animate = animate;
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("sound plays two bursts through one context and the three phases", () => {
    const sheet = flyAway(row(), "sound", 1)!;
    expect(RecordingAudio.made).toBe(1);
    expect(RecordingAudio.log.filter((l) => l.startsWith("start"))).toEqual(["start 0.26", "start 0.64"]);
    expect(RecordingAudio.log).toContain("freq exp 3000");
    expect(RecordingAudio.log).toContain("gain linear 0.14");
    expect(animate).toHaveBeenCalledTimes(3);
    expect(sheet.querySelector(".fly-half-top .fly-title")?.textContent).toBe("Quarterly report");
    expect(sheet.getAttribute("aria-hidden")).toBe("true");
    flyAway(row(), "sound", 4);
    expect(RecordingAudio.made).toBe(1);
    expect(document.querySelectorAll(".fly-count")[0]?.textContent).toBe("4");
    vi.advanceTimersByTime(1500);
    expect(document.querySelector(".fly")).toBeNull();
  });

  it("quiet animates without sound; off does neither", () => {
    expect(flyAway(row(), "quiet", 1)).not.toBeNull();
    expect(RecordingAudio.made).toBe(0);
    expect(animate).toHaveBeenCalledTimes(3);
    animate.mockClear();
    expect(flyAway(row(), "off", 1)).toBeNull();
    expect(animate).not.toHaveBeenCalled();
    expect(RecordingAudio.made).toBe(0);
  });

  it("reduced motion gives the short fade", () => {
    reduced = true;
    flyAway(row(), "quiet", 1);
    expect(animate).not.toHaveBeenCalled();
    expect(document.querySelector(".fly")).not.toBeNull();
    vi.advanceTimersByTime(220);
    expect(document.querySelector(".fly")).toBeNull();
  });

  it("an element without size or out of the window plays nothing", () => {
    expect(flyAway(row({ left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0 }), "sound", 1)).toBeNull();
    expect(flyAway(row({ left: 0, top: -200, width: 100, height: 40, right: 100, bottom: -160 }), "sound", 1)).toBeNull();
    expect(RecordingAudio.made).toBe(0);
  });
});
