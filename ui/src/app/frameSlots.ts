// The views drawn in the main frame's three columns. Each column's module fills its slot here.
import { h } from "preact";
import { ListColumn } from "../thread-list";
import { ReaderColumn } from "../reader";
import type { FrameSlots } from "../frame/slots";
import { sidebarSlot } from "../sidebar/FrameSidebar";
import { listExtras } from "../drivers/listNotes";

export const frameSlots: FrameSlots = {
  sidebar: sidebarSlot,
  list: (frame) => h(ListColumn, { frame, extras: listExtras }),
  reader: (frame) => h(ReaderColumn, { frame }),
};
