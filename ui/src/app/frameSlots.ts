// The views drawn in the main frame's three columns. Each column's module fills its slot here.
import { h } from "preact";
import { ListColumn, PlainReader } from "../thread-list";
import type { FrameSlots } from "./slots";

export const frameSlots: FrameSlots = {
  list: (frame) => h(ListColumn, { frame }),
  reader: (frame) => h(PlainReader, { frame }),
};
