import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../../test-support/testCore";
import { makeAccount } from "../../test-support/records";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import type { Account } from "../../generated/records";
import { WritingStyleSection } from "./WritingStyleSection";

afterEach(cleanup);

const learned = (text: string) => ({ text, made_at: 1_767_225_600, edited: false });
const own = (text: string) => ({ text, made_at: 1_767_225_700, edited: true });
const work = makeAccount({ id: 1, email: "me@work.example", prefs: { label: "Work" } });
const home = makeAccount({ id: 2, email: "me@home.example" });
const shared = makeAccount({ id: 3, email: "team@work.example", prefs: { team_shared: true, shared_ai_allowed: true } });

function draw(accounts: Account[], answers: Record<string, unknown>) {
  const core = fakeCore(bridge, answers);
  const view = render(<WritingStyleSection accounts={accounts} />);
  return { core, view };
}

const box = () => screen.getByRole("textbox", { name: "How you write" }) as HTMLTextAreaElement;
const save = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
const note = () => document.querySelector(".note")?.textContent;
const type = (text: string) => fireEvent.input(box(), { target: { value: text } });

describe("the writing-style section", () => {
  it("Save waits for a change of the trimmed text, and Saved shows until the next keystroke", async () => {
    const { core } = draw([work], { style_get: learned("- Short and warm."), style_save: (a: Record<string, unknown>) => own(String(a.text).trim()) });
    await waitFor(() => expect(box().value).toBe("- Short and warm."));
    expect(box().rows).toBe(6);
    expect(box().placeholder).toBe("Made the first time AI writes a reply.");
    expect(note()).toBe("Learned from your sent mail, refreshed monthly.");
    for (const same of ["- Short and warm.", "  - Short and warm.\n\n"]) {
      type(same);
      expect(save().disabled).toBe(true);
    }
    type("- Short, warm, signs Sam. ");
    expect(save().disabled).toBe(false);
    fireEvent.click(save());
    await screen.findByText("Saved");
    expect(core.calls("style_save").map((c) => c.args)).toEqual([{ account_id: 1, text: "- Short, warm, signs Sam. " }]);
    expect(box().value).toBe("- Short, warm, signs Sam.");
    expect(note()).toBe("Your own words, kept as they are.");
    expect(save().disabled).toBe(true);
    type("- Short, warm, signs Sam!");
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it.each([
    ["none stored", null, "Make it from my sent mail", ""],
    ["a learned one", learned("- Brief."), "Make it again", "- Brief."],
    ["the user's own", own("- Mine."), "Make it again", "- Mine."],
  ])("with %s the button reads as it should, and making replaces profile and text", async (_name, stored, label, shown) => {
    const { core } = draw([work], { style_get: stored, style_make: learned("- Made from sent mail.") });
    const make = await screen.findByRole("button", { name: label });
    expect(box().value).toBe(shown);
    fireEvent.click(make);
    await waitFor(() => expect(box().value).toBe("- Made from sent mail."));
    expect(core.calls("style_make").map((c) => c.args)).toEqual([{ account_id: 1 }]);
    expect(screen.getByRole("button", { name: "Make it again" })).toBeTruthy();
    expect(note()).toBe("Learned from your sent mail, refreshed monthly.");
  });

  it("offers the inboxes that are not a team's, by label or address, and switches texts", async () => {
    const { core } = draw([shared, work, home], {
      style_get: (a: Record<string, unknown>) => (a.account_id === 1 ? learned("- Work voice.") : own("- Home voice.")),
    });
    await waitFor(() => expect(box().value).toBe("- Work voice."));
    fireEvent.click(screen.getByRole("button", { name: "Inbox for the writing style" }));
    const items = (await screen.findAllByRole("menuitem")).map((m) => m.textContent);
    expect(items).toEqual(["Work", "me@home.example"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "me@home.example" }));
    await waitFor(() => expect(box().value).toBe("- Home voice."));
    expect(note()).toBe("Your own words, kept as they are.");
    expect(core.calls("style_get").map((c) => c.args.account_id)).toEqual([1, 2]);
  });

  it.each([
    ["only a team's inbox: no section", [shared], false, false],
    ["one inbox of the user's own: no Inbox row", [shared, home], true, false],
    ["no inbox: no section", [], false, false],
  ])("%s", async (_name, accounts, shown, menu) => {
    draw(accounts as Account[], { style_get: null });
    if (shown) await screen.findByText("Your writing style");
    else expect(screen.queryByText("Your writing style")).toBeNull();
    expect(screen.queryByText("Inbox") !== null).toBe(menu);
  });

  it.each([
    ["making", "style_make", "ai_style_short", "There isn't enough sent mail here yet to learn how you write.", "Make it from my sent mail"],
    ["saving", "style_save", "invalid", "Keep it under 2000 letters.", "Save"],
  ])("a failure of %s shows its message and keeps the text as typed", async (_name, cmd, code, message, button) => {
    draw([home], {
      style_get: null,
      [cmd]: () => {
        throw { code, message };
      },
    });
    await screen.findByRole("button", { name: "Make it from my sent mail" });
    type("- Long text.");
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(box().value).toBe("- Long text.");
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("an answer for the inbox left behind changes nothing on the one chosen since", async () => {
    const making = held<unknown>();
    draw([work, home], {
      style_get: (a: Record<string, unknown>) => (a.account_id === 1 ? learned("- Work voice.") : learned("- Home voice.")),
      style_make: () => making.promise,
    });
    await waitFor(() => expect(box().value).toBe("- Work voice."));
    fireEvent.click(screen.getByRole("button", { name: "Make it again" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Make it again" }).hasAttribute("disabled")).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Inbox for the writing style" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "me@home.example" }));
    await waitFor(() => expect(box().value).toBe("- Home voice."));
    making.resolve(learned("- New work voice."));
    await making.promise;
    await new Promise((r) => setTimeout(r, 0));
    expect(box().value).toBe("- Home voice.");
    expect(screen.getByRole("button", { name: "Make it again" }).hasAttribute("disabled")).toBe(false);
  });
});
