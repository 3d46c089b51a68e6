// The views drawn in the main frame's three columns. Each column's module fills its slot here.
import type { FrameSlots } from "./slots";

export const frameSlots: FrameSlots = {};
