// The views drawn in the main frame's three columns. Each column's module fills its slot here.
// The reader comes in its own chunk once the first list is painted: it shows nothing before a
// conversation is opened, and none can be before the start has run.
import { h } from "preact";
import { ListColumn } from "../thread-list";
import { readerView } from "./lazyParts";
import { sidebarSlot } from "../sidebar/FrameSidebar";
import { listExtras } from "../drivers/listNotes";
import { ContactsView } from "../contacts";
import type { FrameApi, FrameSlots } from "../frame/slots";

/** Contacts fills the list and reader columns; its callbacks lead back into the frame. */
function contactsView(frame: FrameApi) {
  return h(ContactsView, {
    onWrite: (address: string) => frame.writeTo(address),
    onEmailsWith: (addresses: string[], name: string) =>
      frame.switchView({
        kind: "from",
        folderId: null,
        address: addresses[0] ?? "",
        title: name,
        screened: false,
        with: { account: null, addresses },
        back: { kind: "contacts" },
      }),
    onPhoneNav: () => frame.set({ navOpen: true }),
  });
}

export const frameSlots: FrameSlots = {
  sidebar: sidebarSlot,
  list: (frame) => (frame.view.kind === "contacts" ? contactsView(frame) : h(ListColumn, { frame, extras: listExtras })),
  reader: (frame) => (frame.started ? h(readerView.View, { frame }) : null),
};
