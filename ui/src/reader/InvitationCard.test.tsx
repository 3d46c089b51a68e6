import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import type { AttachmentInfo } from "./types";
import { calls } from "../test-support/testkit";
import { InvitationCard, mayCarryInvitation, type Invitation } from "./InvitationCard";

const invite = (fields: Partial<Invitation> = {}): Invitation => ({
  method: "REQUEST",
  uid: "u-1",
  title: "Budget review",
  location: "Room 4",
  starts: 1_803_895_200,
  ends: 1_803_898_800,
  all_day: false,
  organizer: "Ann Lee",
  organizer_address: "ann@example.org",
  other_sender: false,
  cancelled: false,
  my_status: null,
  can_answer: true,
  ...fields,
});

const attachment = (name: string, mime: string): AttachmentInfo => ({ name, mime, size: 10, part: 0, inline: false }) as AttachmentInfo;

let answers: Record<string, () => unknown> = {};
beforeEach(() => {
  bridge.invoked.length = 0;
  answers = {};
  bridge.answer = (cmd, args) => {
    if (cmd !== "call") return null;
    const answer = answers[(args as { cmd: string }).cmd];
    return answer ? answer() : {};
  };
});
afterEach(cleanup);

const sent = (cmd: string) => calls(bridge).filter((c) => c.cmd === cmd);

describe("InvitationCard", () => {
  it.each([
    ["no attachments", [], true],
    ["a PDF alone", [attachment("agenda.pdf", "application/pdf")], false],
    ["an .ICS name of any type", [attachment("INVITE.ICS", "application/octet-stream")], true],
    ["a calendar type", [attachment("x", "Text/Calendar")], true],
    ["an ics type", [attachment("x", "application/ICS")], true],
    ["a PDF beside a calendar", [attachment("agenda.pdf", "application/pdf"), attachment("a.ics", "text/plain")], true],
  ])("asks the core with %s: %s", async (_, list, asks) => {
    answers.invite_for_message = () => null;
    render(<InvitationCard messageId={7} attachments={list} />);
    await new Promise((r) => setTimeout(r, 0));
    expect(mayCarryInvitation(list)).toBe(asks);
    expect(sent("invite_for_message").length).toBe(asks ? 1 : 0);
    expect(document.querySelector(".invitation-card")).toBeNull();
  });

  it("shows the organiser with the address and answers: the answer's status is pressed, its first warning below", async () => {
    answers.invite_for_message = () => invite({ my_status: "DECLINED", other_sender: true });
    answers.invite_respond = () => ({ status: "ACCEPTED", warnings: ["It's on your calendar, but your answer couldn't be sent: no", "second"] });
    render(<InvitationCard messageId={7} attachments={[]} />);
    await screen.findByText("Budget review");
    expect(document.querySelector(".invitation-card-from")?.textContent).toBe("From Ann Lee (ann@example.org)");
    screen.getByText("This email didn't come from the organiser's address. Only answer if you were expecting it.");
    const button = (name: string) => screen.getByRole("button", { name });
    expect(button("No").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Yes"));
    await waitFor(() => expect(button("Yes").getAttribute("aria-pressed")).toBe("true"));
    expect(button("No").getAttribute("aria-pressed")).toBe("false");
    expect(sent("invite_respond")[0]?.args).toEqual({ message_id: 7, status: "accept" });
    screen.getByText("It's on your calendar, but your answer couldn't be sent: no");
    expect(screen.queryByText("second")).toBeNull();
  });

  it("shows a failed answer's message and keeps the buttons", async () => {
    answers.invite_for_message = () => invite();
    answers.invite_respond = () => {
      throw { code: "invalid", message: "A newer version of this invitation is already on your calendar." };
    };
    render(<InvitationCard messageId={7} attachments={[]} />);
    fireEvent.click(await screen.findByRole("button", { name: "Maybe" }));
    await screen.findByText("A newer version of this invitation is already on your calendar.");
    expect(screen.getByRole("button", { name: "Maybe" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("a suspicious invitation has no answers; a cancellation offers removal", async () => {
    answers.invite_for_message = () => invite({ can_answer: false, organizer: "ann@example.org" });
    const { unmount } = render(<InvitationCard messageId={7} attachments={[]} />);
    await screen.findByText("This email looks suspicious, so it can't be answered from here.");
    expect(screen.queryByRole("button")).toBeNull();
    expect(document.querySelector(".invitation-card-from")?.textContent).toBe("From ann@example.org");
    unmount();

    answers.invite_for_message = () => invite({ cancelled: true });
    answers.invite_cancelled = () => ({ removed: true });
    render(<InvitationCard messageId={8} attachments={[]} />);
    await screen.findByText("This was called off.");
    fireEvent.click(screen.getByRole("button", { name: "Remove from calendar" }));
    await screen.findByText("Removed from your calendar.");
    expect(sent("invite_cancelled")[0]?.args).toEqual({ message_id: 8 });
  });
});
