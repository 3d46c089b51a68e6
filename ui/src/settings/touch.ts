// Whether this device is touch only: its main pointer is coarse and it has no fine pointer at all.
// Such a device has no login items, tray or taskbar to set, and gets its updates elsewhere.
export function touchOnly(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  return window.matchMedia("(pointer: coarse)").matches && !window.matchMedia("(any-pointer: fine)").matches;
}
