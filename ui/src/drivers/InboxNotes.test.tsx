import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it } from "vitest";
import type { FrameApi } from "../frame/slots";
import { InboxNotes } from "./InboxNotes";

afterEach(() => cleanup());

describe("the inbox notes", () => {
  it("asks for a new sign-in, and says which inbox isn't refreshing with a way to see why", () => {
    const did: string[] = [];
    const now = Date.now() / 1000;
    const frame = {
      accounts: [
        { id: 1, email: "a@example.org" },
        { id: 2, email: "b@example.org" },
        { id: 3, email: "c@example.org" },
      ],
      needsSignIn: new Set([1]),
      signingIn: new Set<number>(),
      mailHealth: {
        inboxes: [
          { account_id: 1, email: "a@example.org", last_ok: null, problem: "signin", folders: [] },
          { account_id: 2, email: "b@example.org", last_ok: now - 100_000, problem: "down", folders: [] },
          { account_id: 3, email: "c@example.org", last_ok: now - 100, problem: "down", folders: [] },
        ],
      },
      signInAgain: async (id: number) => void did.push(`sign in ${id}`),
      openSettings: (page: string | null) => did.push(`settings ${page}`),
    } as unknown as FrameApi;
    const { rerender } = render(<InboxNotes frame={frame} />);
    const notes = screen.getAllByRole("status").map((n) => n.textContent);
    expect(notes).toEqual(["a@example.org needs you to sign in again.Sign in again", "b@example.org isn't refreshing, so you may be missing new mail.See why"]);
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
    fireEvent.click(screen.getByRole("button", { name: "See why" }));
    expect(did).toEqual(["sign in 1", "settings mail"]);
    rerender(<InboxNotes frame={{ ...frame, signingIn: new Set([1]) } as FrameApi} />);
    expect((screen.getByRole("button", { name: "Finish in your browser…" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
