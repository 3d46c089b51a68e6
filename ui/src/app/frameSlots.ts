// The views drawn in the main frame's three columns. Each column's module fills its slot here.
import type { FrameSlots } from "./slots";
import { sidebarSlot } from "../sidebar/FrameSidebar";

export const frameSlots: FrameSlots = { sidebar: sidebarSlot };
