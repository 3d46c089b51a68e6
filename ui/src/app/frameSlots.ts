// The views drawn in the main frame's three columns. Each column's module fills its slot here.
// The reader comes in its own chunk once the first list is painted: it shows nothing before a
// conversation is opened, and none can be before the start has run.
import { h } from "preact";
import { ListColumn } from "../thread-list";
import type { FrameSlots } from "../frame/slots";
import { readerView } from "./lazyParts";
import { sidebarSlot } from "../sidebar/FrameSidebar";
import { listExtras } from "../drivers/listNotes";

export const frameSlots: FrameSlots = {
  sidebar: sidebarSlot,
  list: (frame) => h(ListColumn, { frame, extras: listExtras }),
  reader: (frame) => (frame.started ? h(readerView.View, { frame }) : null),
};
