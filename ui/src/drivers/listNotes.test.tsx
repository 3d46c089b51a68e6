import { describe, expect, it } from "vitest";
import type { FrameApi } from "../frame/slots";
import { listExtras } from "./listNotes";

describe("the list column's first-load record", () => {
  it("is given while a concerned inbox is still first-loading, and its refresh forces the health", () => {
    const forced: boolean[] = [];
    const base = {
      accounts: [{ id: 1, email: "a@example.org" }],
      foldersByAccount: {},
      view: { kind: "all" },
      refreshHealth: async (force: boolean) => void forced.push(force),
    };
    const loading = {
      ...base,
      mailHealth: { inboxes: [{ account_id: 1, email: "a@example.org", last_ok: null, problem: null, folders: [{ role: "inbox", server_total: 3000, saved: 120, bodies_to_come: 0, last_synced_at: null }] }] },
    } as unknown as FrameApi;
    const record = listExtras.firstLoad!(loading);
    expect(record).toMatchObject({ done: 120, total: 3000 });
    record!.refresh!();
    expect(forced).toEqual([true]);
    const done = { ...base, mailHealth: { inboxes: [{ account_id: 1, email: "a@example.org", last_ok: 5, problem: null, folders: [{ role: "inbox", server_total: 3000, saved: 3000, bodies_to_come: 0, last_synced_at: 5 }] }] } } as unknown as FrameApi;
    expect(listExtras.firstLoad!(done)).toBeNull();
    // Outside All and inbox folders nothing concerns the download.
    expect(listExtras.firstLoad!({ ...loading, view: { kind: "drafts" } } as FrameApi)).toBeNull();
  });
});
