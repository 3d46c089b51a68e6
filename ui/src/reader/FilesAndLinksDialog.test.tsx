import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls } from "../test-support/testkit";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { vi } from "vitest";
import type { Shared, SharedLink } from "../generated/records";
import { makeBody, makeMessage } from "../test-support/records";
import { ConversationReader } from "./ConversationReader";
import { FilesAndLinksDialog, SHOWN_CHARS, linkLine, shownPart } from "./FilesAndLinksDialog";

/** The answer of thread_shared, or an Error for a failure, or a promise that never settles. */
let shared: Shared | Error | "never" = { files: [], links: [] };
beforeEach(() => {
  shared = { files: [], links: [] };
  bridge.invoked.length = 0;
  bridge.answer = (cmd, args) => {
    if (cmd !== "call") return null;
    const { cmd: name } = args as { cmd: string };
    if (name !== "thread_shared") return {};
    if (shared === "never") return new Promise(() => {});
    if (shared instanceof Error) throw { code: "offline", message: shared.message };
    return shared;
  };
});
afterEach(cleanup);

const sent = (name: string) => calls(bridge).filter((c) => c.cmd === name).map((c) => c.args as Record<string, unknown>);

// 5 March 2024, 12:00 UTC.
const MARCH_5 = 1_709_640_000;

function link(fields: Partial<SharedLink> & Pick<SharedLink, "url">): SharedLink {
  return { text: "", host: "example.org", message_id: 7, date: MARCH_5, from: "Ann", risky: false, ...fields };
}

describe("FilesAndLinksDialog", () => {
  it("waits, then lists the files as attachment rows and the links with their line, tip and pill", async () => {
    shared = {
      files: [
        { message_id: 9, part: 3, name: "contract.pdf", mime: "application/pdf", size: 52_000, date: MARCH_5, from: "Bob" },
        { message_id: 4, part: 0, name: "notes.txt", mime: "text/plain", size: 12, date: MARCH_5, from: "Ann" },
      ],
      links: [
        link({ url: "https://pay.example.net/invoice", text: "Pay now", host: "pay.example.net", from: "Billing", risky: true }),
        link({ url: "https://meet.example.org/room", host: "meet.example.org" }),
        link({ url: "ftp://files.example.org/x", text: "Not a web address", host: "files.example.org" }),
      ],
    };
    render(<FilesAndLinksDialog accountId={2} threadId="t-1" close={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Files and links" }).textContent).toContain("Everything shared in this conversation");
    expect(screen.getByRole("status").textContent).toContain("Looking through the conversation…");
    expect(sent("thread_shared")).toEqual([{ account_id: 2, thread_id: "t-1" }]);

    const files = await screen.findByRole("region", { name: "Files" });
    expect([...files.querySelectorAll(".attachment-row")].map((r) => [r.getAttribute("data-part"), r.querySelector(".attachment-name")!.textContent])).toEqual([
      ["3", "contract.pdf"],
      ["0", "notes.txt"],
    ]);
    const rows = [...screen.getByRole("region", { name: "Links" }).querySelectorAll("li")];
    expect(rows.map((r) => r.querySelector(".shared-link-title")!.textContent)).toEqual(["Pay now", "meet.example.org", "Not a web address"]);
    expect(rows[0]!.querySelector(".shared-link-line")!.textContent).toBe("pay.example.net · Billing · Mar 5");
    const anchor = rows[0]!.querySelector("a")!;
    expect([anchor.getAttribute("href"), anchor.getAttribute("target"), anchor.getAttribute("data-tip")]).toEqual([
      "https://pay.example.net/invoice",
      "_blank",
      "https://pay.example.net/invoice",
    ]);
    expect(anchor.getAttribute("rel")).toContain("noopener");
    expect(rows.map((r) => r.querySelector(".pill-risk")?.textContent ?? null)).toEqual(["Be careful", null, null]);
    expect(rows[2]!.querySelector("a")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("says so when there is nothing, and shows the engine's message on failure", async () => {
    render(<FilesAndLinksDialog accountId={1} threadId="t" close={() => {}} />);
    await screen.findByText("No files or links in this conversation.");
    expect(screen.queryByRole("region")).toBeNull();
    cleanup();

    shared = new Error("This message has not been downloaded yet, and the mail server cannot be reached.");
    render(<FilesAndLinksDialog accountId={1} threadId="t" close={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toContain("the mail server cannot be reached");
  });

  it("cuts an endless host or address where it is drawn, keeping the link whole", async () => {
    const host = `${"a".repeat(5000)}.example.org`;
    const url = `https://${host}/`;
    shared = { files: [], links: [link({ url, host })] };
    render(<FilesAndLinksDialog accountId={1} threadId="t" close={() => {}} />);
    const anchor = (await screen.findByRole("region", { name: "Links" })).querySelector("a")!;
    expect(anchor.getAttribute("href")).toBe(url);
    expect(Array.from(anchor.getAttribute("data-tip")!)).toHaveLength(SHOWN_CHARS + 1);
    expect(anchor.querySelector(".shared-link-title")!.textContent!.endsWith("…")).toBe(true);
    expect(shownPart("😀".repeat(SHOWN_CHARS))).toBe("😀".repeat(SHOWN_CHARS));
    expect(shownPart("😀".repeat(SHOWN_CHARS + 1))).toBe(`${"😀".repeat(SHOWN_CHARS)}…`);
    expect(linkLine({ host: "x.org", from: "‮Eve", date: MARCH_5 })).toBe("x.org · ‮Eve · Mar 5");
  });

  it("opens from the reader's More actions for the newest message's conversation, and closes", async () => {
    shared = "never";
    const message = (id: number) =>
      makeMessage({ id, account_id: 3, thread_id: "conv-9", subject: "Plans", from: { name: "A", address: "a@example.org" }, date: 1_700_000_000 + id, seen: true, body: makeBody({ text: "x" }) });
    const nothing = () => {};
    render(
      <ConversationReader
        messages={[message(1), message(2)]}
        loading={false}
        folder={{ id: 10, name: "Inbox", role: "inbox" }}
        folders={[]}
        starred={false}
        unread={false}
        onArchive={nothing}
        onDelete={nothing}
        onDeleteForever={nothing}
        onMove={nothing}
        onMarkRead={nothing}
        onMarkUnread={nothing}
        onStar={nothing}
        onPhoneBack={nothing}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "More actions" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Files and links" }));
    const dialog = await screen.findByRole("dialog", { name: "Files and links" });
    expect(dialog.textContent).toContain("Looking through the conversation…");
    expect(sent("thread_shared")).toEqual([{ account_id: 3, thread_id: "conv-9" }]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
