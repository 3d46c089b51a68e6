import { act, cleanup, render, screen } from "@testing-library/preact";
import { useLayoutEffect } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { CommandError } from "../lib/errors";
import { ALL } from "./frameState";
import { type FrameCore, FrameStore } from "./frameStore";
import { useStore } from "./useStore";

afterEach(() => cleanup());

const accounts = [
  { id: 1, email: "a@example.org" },
  { id: 2, email: "b@example.org" },
];
const folders: Record<number, unknown[]> = {
  1: [{ id: 11, account_id: 1, name: "INBOX", role: "inbox", unread: 0 }],
  2: [{ id: 21, account_id: 2, name: "INBOX", role: "inbox", unread: 0 }],
};

function makeStore(signIn: () => Promise<unknown> = async () => null, tagsList: () => Promise<unknown[]> = async () => []) {
  const log: string[] = [];
  const core: FrameCore = {
    listAccounts: async () => accounts,
    listFolders: async (id) => folders[id] ?? [],
    draftList: async () => [],
    tagsList,
    aiStatus: async () => null,
    laterCounts: async () => ({}),
    getThread: async () => ({ messages: [] }),
    mailSignIn: signIn,
    sync: async (id) => void log.push(`sync ${id}`),
  };
  const store = new FrameStore(core, { settings: () => ({}), leavingView: () => void log.push("leaving") });
  return { store, log };
}

describe("the frame store", () => {
  it("tells its subscribers of a change once, and of a patch that changes nothing not at all", () => {
    const { store } = makeStore();
    let heard = 0;
    const stop = store.subscribe(() => (heard += 1));
    store.set({ notice: "Saved." });
    store.set({ notice: "Saved.", unreadOnly: false });
    store.dropNeedsSignIn(3);
    expect([heard, store.state.notice]).toEqual([1, "Saved."]);
    stop();
    store.set({ notice: null });
    expect(heard).toBe(1);
  });

  it("leaves the view of a tag that the reloaded tag list no longer holds for All Inbox", async () => {
    let tags: unknown[] = [{ id: 4, name: "Travel", colour: "blue", count: 1 }];
    const { store } = makeStore(undefined, async () => tags);
    await store.loadAccounts();
    store.goTo({ kind: "tag", tagId: 4, name: "Travel" }, true);
    await store.loadTags();
    expect(store.state.view).toEqual({ kind: "tag", tagId: 4, name: "Travel" });
    tags = [];
    await store.loadTags();
    expect(store.state.view).toEqual(ALL);
  });

  it("records the account shown before a choice, so going back chooses it again", async () => {
    const { store, log } = makeStore();
    await store.loadAccounts();
    await Promise.all([store.loadFolders(1), store.loadFolders(2)]);
    expect(store.chosenAccount).toBe(1);
    store.chooseAccount(2);
    expect([store.state.view, store.chosenAccount]).toEqual([{ kind: "folder", folderId: 21 }, 2]);
    store.step("back");
    expect([store.state.view, store.chosenAccount]).toEqual([ALL, 1]);
    // Every switch first sends a move still waiting for its undo window.
    expect(log).toEqual(["leaving", "leaving"]);
  });

  it.each([
    ["a cancelled sign-in says nothing", new CommandError("cancelled", "Cancelled."), null, true],
    ["a failed sign-in says why", new CommandError("auth", "The password was refused."), "The password was refused.", true],
    ["a sign-in that worked clears the mark and syncs", null, null, false],
  ])("%s", async (_name, failure, notice, stillNeeds) => {
    const { store, log } = makeStore(async () => {
      if (failure) throw failure;
    });
    await store.loadAccounts();
    store.markNeedsSignIn(2);
    const running = store.signInAgain(2);
    expect(store.state.signingIn.has(2)).toBe(true);
    await running;
    expect([store.state.notice, store.state.needsSignIn.has(2), store.state.signingIn.has(2)]).toEqual([notice, stillNeeds, false]);
    expect(log.includes("sync 2")).toBe(!stillNeeds);
  });
});

describe("useStore", () => {
  it("draws a change a child made in its layout effect, before the reader had subscribed", () => {
    const { store } = makeStore();
    function Child() {
      useLayoutEffect(() => store.set({ notice: "From the child" }), []);
      return null;
    }
    function Reader() {
      const state = useStore(store)!;
      return (
        <p data-testid="notice">
          {state.notice ?? "none"}
          <Child />
        </p>
      );
    }
    render(<Reader />);
    expect(screen.getByTestId("notice").textContent).toBe("From the child");
    act(() => store.set({ notice: "Later" }));
    expect(screen.getByTestId("notice").textContent).toBe("Later");
  });
});
