import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NewslettersPlace } from "../frame/frameState";
import type { Newsletter } from "../generated/records";
import { makeAccount, makeNewsletter as letter, makeThread } from "../test-support/records";
import { fakeCore } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { SettingsProvider } from "../frame/SettingsContext";
import { NewslettersView } from "./NewslettersView";
import { UnsubscribeQueue } from "./queue";

const NOW = 1_750_000_000;
const DAY = 86_400;
const HOME = makeAccount({ id: 1, email: "me@home.example" });
const WORK = makeAccount({ id: 2, email: "me@work.example", prefs: { label: "Work" } });

// Preact runs effects after a frame or a 35 ms timer, which the fake clock holds too.
const tick = (ms = 50) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** A core holding the newsletter list; leaving and letting back in change it as the engine does. */
function core(rows: Newsletter[], more: Record<string, unknown> = {}) {
  const list = rows.map((r) => ({ ...r }));
  return fakeCore(bridge, {
    app_settings: { delete_effect: "off", list_pictures: "off" },
    newsletters: () => structuredClone(list),
    unsubscribe: (a: Record<string, unknown>) => {
      const row = list.find((r) => r.message_id === a["message_id"]);
      if (row) row.left = { at: NOW, how: row.how === "mail" ? "sent" : "done", name: row.name };
      return { kind: row?.how === "mail" ? "sent" : "done" };
    },
    newsletter_forget: (a: Record<string, unknown>) => {
      for (const r of list) if (r.account_id === a["account_id"] && r.address === a["address"]) r.left = null;
      return { ok: true };
    },
    list_from: [],
    bulk_threads: (a: Record<string, unknown>) => ({ done: (a["threads"] as unknown[]).length }),
    ...more,
  });
}

function show(props: Partial<Parameters<typeof NewslettersView>[0]> = {}) {
  const onOpen = vi.fn();
  const onNotice = vi.fn();
  const queue = props.queue ?? new UnsubscribeQueue(undefined, () => "opened");
  const view = (place?: NewslettersPlace) => (
    <SettingsProvider>
      <NewslettersView accounts={[HOME]} signInNeeded={new Set()} inboxFolder={(id) => id * 10} onOpen={onOpen} onNotice={onNotice} queue={queue} place={place} {...props} />
    </SettingsProvider>
  );
  const shown = render(view(props.place));
  // The settings, then the list.
  return { onOpen, onNotice, queue, again: (place?: NewslettersPlace) => shown.rerender(view(place)), view };
}

const senders = (n: number, extra: (i: number) => Partial<Newsletter> = () => ({})) =>
  Array.from({ length: n }, (_, i) => letter({ address: `news@list${i}.example`, name: `Sender ${i}`, last_date: NOW - i * 60, ...extra(i) }));

// Plain selectors: role queries over a table of a hundred lines are slow in jsdom.
const names = () => [...document.querySelectorAll("tr.news-line .news-name")].map((n) => n.textContent);
const searchField = () => document.querySelector<HTMLInputElement>("input[type=search]")!;
const head = () => document.querySelector("thead") as HTMLElement;
const line = (name: string) => screen.getByText(name, { selector: ".news-name" }).closest("tr") as HTMLElement;
const choose = (...who: string[]) => who.forEach((w) => fireEvent.click(screen.getByRole("checkbox", { name: `Choose ${w}` })));
const toolbar = () => screen.getByRole("toolbar", { name: "Chosen senders" });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW * 1000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the list", () => {
  it("shows the tabs with their counts, groups the senders and searches name, address, subject and inbox", async () => {
    core([
      letter({ address: "deals@shop.acme.co.uk", name: "Acme", threads: 2, last_date: NOW - DAY }),
      letter({ address: "news@mail.acme.co.uk", name: "Acme", threads: 3, last_date: NOW - 2 * DAY }),
      letter({ address: "digest@paper.example", name: "The Paper", subject: "Morning digest", threads: 9, last_date: NOW - 3 * DAY }),
      letter({ address: "hi@work-tools.example", name: "Tools", account_id: 2, last_date: NOW - 4 * DAY }),
      letter({ address: "old@gone.example", name: "Gone", left: { at: NOW - 5 * DAY, how: "done", name: "Gone" } }),
    ]);
    show({ accounts: [HOME, WORK] });
    await tick();
    await tick();
    const tabs = screen.getByRole("tablist", { name: "Newsletters" });
    expect(within(tabs).getAllByRole("tab").map((t) => t.textContent)).toEqual(["Subscribed3", "Unsubscribed1"]);
    expect(names()).toEqual(["Acme", "The Paper", "Tools"]);
    expect(within(line("Acme")).getByText("2 addresses at acme.co.uk")).toBeTruthy();
    expect(within(line("The Paper")).getByText("digest@paper.example")).toBeTruthy();
    expect(within(line("Acme")).getByText("5")).toBeTruthy();
    expect(screen.getByRole("columnheader", { name: "Inbox" })).toBeTruthy();

    // Sorting by emails puts the most conversations first and marks the header.
    fireEvent.click(screen.getByRole("button", { name: "Emails" }));
    expect(names()).toEqual(["The Paper", "Acme", "Tools"]);
    expect(screen.getByRole("columnheader", { name: /Emails/ }).getAttribute("aria-sort")).toBe("descending");

    const search = screen.getByRole("searchbox", { name: "Search newsletters" });
    expect(search.getAttribute("placeholder")).toBe("Search senders");
    for (const [text, found] of [
      ["MORNING", ["The Paper"]],
      ["shop.acme", ["Acme"]],
      ["work", ["Tools"]],
      ["nobody", []],
    ] as const) {
      fireEvent.input(search, { target: { value: text } });
      expect(names()).toEqual(found);
    }
    expect(screen.getByText("No senders found")).toBeTruthy();

    fireEvent.input(search, { target: { value: "" } });
    fireEvent.click(within(tabs).getByRole("tab", { name: /Unsubscribed/ }));
    expect(names()).toEqual(["Gone"]);
    // No choosing on the Unsubscribed tab.
    expect(screen.queryByRole("checkbox", { name: "Choose all" })).toBeNull();
  });

  it("says when a tab is empty", async () => {
    core([letter({ address: "a@x.example", name: "A" })]);
    show();
    await tick();
    await tick();
    fireEvent.click(screen.getByRole("tab", { name: /Unsubscribed/ }));
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
    expect(screen.getByText("Senders you unsubscribe from show up here.")).toBeTruthy();
    expect(screen.queryByRole("columnheader", { name: "Inbox" })).toBeNull();
  });

  it("a failed load keeps the rows it had and says why", async () => {
    const c = core([letter({ address: "a@x.example", name: "A" })]);
    const queue = new UnsubscribeQueue(undefined, () => "opened");
    show({ queue });
    await tick();
    await tick();
    cleanup();
    c.answers["newsletters"] = () => {
      throw { code: "db", message: "The mail database can't be read." };
    };
    // Back to the view: the list read last time shows, the failure beside it.
    show({ queue });
    await tick();
    await tick();
    expect(screen.getByText("The mail database can't be read.")).toBeTruthy();
    expect(names()).toEqual(["A"]);
  });

  it("shows 60 lines and 60 more near the end; a sender opens with the place, and the place comes back", async () => {
    core(senders(130, (i) => ({ threads: i + 1 })));
    const { onOpen } = show();
    await tick();
    await tick();
    expect(names()).toHaveLength(60);
    const body = document.querySelector(".news-body") as HTMLElement;
    let top = 0;
    Object.defineProperties(body, {
      scrollHeight: { value: 3000, configurable: true },
      clientHeight: { value: 500, configurable: true },
      scrollTop: { get: () => top, set: (v: number) => (top = v), configurable: true },
    });
    top = 1000;
    fireEvent.scroll(body);
    expect(names()).toHaveLength(60);
    top = 2100;
    fireEvent.scroll(body);
    expect(names()).toHaveLength(120);

    fireEvent.click(within(head()).getByRole("button", { name: "Emails" }));
    fireEvent.input(searchField(), { target: { value: "sender 1" } });
    expect(names()).toHaveLength(41);
    top = 700;
    fireEvent.click(document.querySelector("tr[data-group='1:list12.example:sender 12']")!);
    const [sender, place] = onOpen.mock.calls[0]!;
    expect(sender).toEqual({ account_id: 1, addresses: ["news@list12.example"], name: "Sender 12", folder_id: 10 });
    expect(place).toEqual({ tab: "subscribed", sort: "emails", query: "sender 1", rows: 60, scroll: 700 });

    // Back from the sender's mail: a new view with the place.
    cleanup();
    const restored = { tab: "subscribed", sort: "emails", query: "sender", rows: 120, scroll: 1500 } as const;
    let set = -1;
    const spy = vi.spyOn(HTMLElement.prototype, "scrollTop", "set").mockImplementation(function (this: HTMLElement, v: number) {
      if (this.classList.contains("news-body")) set = v;
    });
    show({ place: restored });
    await tick();
    await tick();
    expect(document.querySelector("[role=tab][aria-selected=true]")?.textContent).toBe("Subscribed130");
    expect(searchField().value).toBe("sender");
    expect(names()).toHaveLength(120);
    expect(names()[0]).toBe("Sender 129");
    expect(set).toBe(1500);
    spy.mockRestore();
  });

  it("a sender without mail kept does not open", async () => {
    core([letter({ address: "a@x.example", name: "A", threads: 0, left: { at: NOW - DAY, how: "done", name: "A" } })]);
    const { onOpen } = show({ place: { tab: "unsubscribed", sort: "latest", query: "", rows: 60, scroll: 0 } });
    await tick();
    await tick();
    fireEvent.click(line("A"));
    expect((within(line("A")).getAllByRole("button")[0] as HTMLButtonElement).disabled).toBe(true);
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe("leaving", () => {
  it("one sender's Unsubscribe waits 6 s behind the toast, then shows the sender as left", async () => {
    const c = core([letter({ address: "news@paper.example", name: "The Paper", message_id: 5 })]);
    show();
    await tick();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe from The Paper" }));
    expect(screen.getByText("Unsubscribed from The Paper.")).toBeTruthy();
    // Shown as left at once: off the Subscribed tab.
    expect(screen.getByText("No newsletters")).toBeTruthy();
    await tick(5_900);
    expect(c.calls("unsubscribe")).toEqual([]);
    await tick(200);
    expect(c.calls("unsubscribe").map((x) => x.args)).toEqual([{ message_id: 5, quietly: false }]);
    await tick();
    await tick();
    expect(screen.queryByText("Unsubscribed from The Paper.")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Unsubscribed/ }));
    expect(within(line("The Paper")).getByText("Unsubscribed")).toBeTruthy();
  });

  it("Undo sends nothing and brings the sender back", async () => {
    const c = core([letter({ address: "news@paper.example", name: "The Paper" })]);
    show();
    await tick();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe from The Paper" }));
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    await tick(10_000);
    expect(c.calls("unsubscribe")).toEqual([]);
    expect(names()).toEqual(["The Paper"]);
  });

  it.each([
    [11, true],
    [10, false],
  ])("choosing %i senders and pressing Unsubscribe asks first: %s", async (n, asks) => {
    const c = core(senders(n, (i) => ({ how: i % 2 ? "mail" : "one_click" })));
    show({ accounts: [HOME, WORK], signInNeeded: new Set([1]) });
    await tick();
    await tick();
    fireEvent.click(screen.getByRole("checkbox", { name: "Choose all" }));
    expect(within(toolbar()).getByText(`${n} senders chosen`)).toBeTruthy();
    fireEvent.click(within(toolbar()).getByRole("button", { name: "Unsubscribe" }));
    const dialog = screen.queryByRole("dialog");
    expect(!!dialog).toBe(asks);
    if (dialog) {
      expect(dialog.getAttribute("aria-label")).toBe("Unsubscribe from 11 senders?");
      expect(within(dialog).getByText("Sender 0, Sender 1 and 9 more")).toBeTruthy();
      expect(within(dialog).getByText("Some are told with a short email from your inbox.")).toBeTruthy();
      expect(within(dialog).getByText("Sign in to me@home.example again")).toBeTruthy();
      expect(within(dialog).getByText("Until then, 5 unsubscribe emails can't go. They'll show at the top to try again.")).toBeTruthy();
      expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Unsubscribe" }));
      fireEvent.click(within(dialog).getByRole("button", { name: "Unsubscribe" }));
    }
    expect(screen.getByText(`Unsubscribed from ${n} senders. Their emails are going to Archive.`)).toBeTruthy();
    await tick(6_000);
    await tick(100);
    expect(c.calls("unsubscribe")).toHaveLength(n);
    expect(c.calls("unsubscribe").every((x) => x.args["quietly"] === true)).toBe(true);
    // With "Also archive" on, each sender's inbox mail was looked for.
    expect(c.calls("list_from")).toHaveLength(n);
  });

  it("a choice of page-only senders sends nothing, says so and stays chosen", async () => {
    const c = core(senders(2, () => ({ how: "page" })));
    const { onNotice } = show();
    await tick();
    await tick();
    choose("Sender 0", "Sender 1");
    expect(within(toolbar()).getByRole("checkbox", { name: "Also archive their emails" })).toBeTruthy();
    fireEvent.click(within(toolbar()).getByRole("button", { name: "Unsubscribe" }));
    await tick(10_000);
    expect(c.calls("unsubscribe")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    expect(onNotice).toHaveBeenCalledWith("2 senders can only be left on their own page: press Unsubscribe on each row.");
    expect(within(toolbar()).getByText("2 senders chosen")).toBeTruthy();
  });

  it("senders with no way out offer Archive their emails, and no Also archive box", async () => {
    const c = core([letter({ address: "a@x.example", name: "A", how: "none" }), letter({ address: "b@y.example", name: "B", how: "none" })], {
      list_from: (a: Record<string, unknown>) => (a["address"] === "a@x.example" ? [makeThread({ account_id: 1, thread_id: "t1", folder_id: 10 })] : []),
    });
    const { onNotice } = show();
    await tick();
    await tick();
    expect(within(line("A")).getByText("No unsubscribe link")).toBeTruthy();
    choose("A", "B");
    expect(within(toolbar()).queryByRole("checkbox", { name: "Also archive their emails" })).toBeNull();
    fireEvent.click(within(toolbar()).getByRole("button", { name: "Archive their emails" }));
    expect(onNotice).toHaveBeenCalledWith("Moving emails from 2 senders to Archive.");
    await tick();
    await tick();
    expect(c.calls("list_from").map((x) => x.args)).toEqual([
      { folder_id: 10, address: "a@x.example", screened: false },
      { folder_id: 10, address: "b@y.example", screened: false },
    ]);
    expect(c.calls("bulk_threads").map((x) => x.args)).toEqual([{ threads: [{ account_id: 1, thread_id: "t1", folder_id: 10 }], action: "move", to: "archive", step: null }]);
    expect(screen.queryByRole("toolbar", { name: "Chosen senders" })).toBeNull();
    expect(c.calls("unsubscribe")).toEqual([]);
  });

  it("a sender whose unsubscribe email failed is listed first with the sign-in step, and Try again goes at once", async () => {
    let fail = true;
    const c = core(
      [
        letter({ address: "a@first.example", name: "First", last_date: NOW }),
        letter({ address: "b@mailer.example", name: "Mailer", how: "mail", message_id: 7, last_date: NOW - DAY }),
      ],
      {
        unsubscribe: () => {
          if (fail) throw { code: "smtp_auth", message: "The mail server said: password rejected." };
          return { kind: "sent" };
        },
      },
    );
    const { onNotice } = show();
    await tick();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Unsubscribe from Mailer" }));
    await tick(6_100);
    expect(onNotice).toHaveBeenCalledWith("The mail server said: password rejected.");
    expect(names()).toEqual(["Mailer", "First"]);
    expect(within(line("Mailer")).getByText("Sign in to me@home.example again").getAttribute("data-tip")).toBe("The mail server said: password rejected.");
    fail = false;
    fireEvent.click(within(line("Mailer")).getByRole("button", { name: "Try again from Mailer" }));
    expect(c.calls("unsubscribe")).toHaveLength(1);
    await tick(6_100);
    expect(c.calls("unsubscribe")).toHaveLength(2);
    // No longer stuck: back in its place by date, without the warning.
    expect(names()).toEqual(["First", "Mailer"]);
    expect(within(line("Mailer")).queryByText("Sign in to me@home.example again")).toBeNull();
  });

  it("a page-only sender stuck after a quiet flush waits on the website bar until Open next", async () => {
    const c = core([letter({ address: "a@one.example", name: "One", message_id: 1 }), letter({ address: "b@two.example", name: "Two", message_id: 2 })], {
      // A one-click request the list refused: quietly, the engine names the page instead of opening it.
      unsubscribe: (a: Record<string, unknown>) => (a["quietly"] ? { kind: "page", url: "https://one.example/bye" } : { kind: "open", url: "https://one.example/bye" }),
    });
    const opened: string[] = [];
    const queue = new UnsubscribeQueue(undefined, (url) => {
      opened.push(url);
      return "opened";
    });
    const { onNotice } = show({ queue });
    await tick();
    await tick();
    choose("One", "Two");
    fireEvent.click(within(toolbar()).getByRole("checkbox", { name: "Also archive their emails" }));
    fireEvent.click(within(toolbar()).getByRole("button", { name: "Unsubscribe" }));
    await tick(6_100);
    expect(onNotice).toHaveBeenLastCalledWith("Unsubscribed from 0 lists. 2 lists need a step: they're at the top.");
    expect(c.calls("list_from")).toEqual([]);
    const bar = screen.getByText("2 senders can only be left on their own website.").closest("[role=status]") as HTMLElement;
    expect(within(line("One")).getByText("Needs their website")).toBeTruthy();
    fireEvent.click(within(bar).getByRole("button", { name: "Open next" }));
    await tick();
    await tick();
    expect(c.calls("unsubscribe").at(-1)?.args).toEqual({ message_id: 1, quietly: false });
    expect(opened).toEqual(["https://one.example/bye"]);
    expect(onNotice).toHaveBeenLastCalledWith("Their unsubscribe page opened in a new tab.");
    expect(screen.getByText("1 sender can only be left on their own website.")).toBeTruthy();
  });
});

describe("the status cell", () => {
  const leftAt = NOW - 10 * DAY;
  it.each([
    ["still sending", { last_date: NOW - DAY, left: { at: leftAt, how: "done", name: "A" } }, "Still sending", "Unsubscribe from A"],
    ["a page opened", { last_date: leftAt - DAY, how: "page", left: { at: leftAt, how: "opened", name: "A" } }, "Page opened", "Open again from A"],
    ["an email sent", { last_date: leftAt - DAY, how: "mail", left: { at: leftAt, how: "sent", name: "A" } }, "Unsubscribed", "Let back in"],
  ] as const)("%s", async (_name, fields, text, button) => {
    core([letter({ address: "a@x.example", name: "A", ...fields })]);
    show({ place: { tab: "unsubscribed", sort: "latest", query: "", rows: 60, scroll: 0 } });
    await tick();
    await tick();
    expect(within(line("A")).getByText(text)).toBeTruthy();
    expect(within(line("A")).getByRole("button", { name: button })).toBeTruthy();
  });

  it("Let back in forgets every address of the sender and moves it back to Subscribed", async () => {
    const gone = { at: NOW - DAY, how: "done", name: "Acme" };
    const c = core([letter({ address: "a@news.acme.com", name: "Acme", left: gone }), letter({ address: "b@shop.acme.com", name: "Acme", left: gone })]);
    const { onNotice } = show({ place: { tab: "unsubscribed", sort: "latest", query: "", rows: 60, scroll: 0 } });
    await tick();
    await tick();
    fireEvent.click(within(line("Acme")).getByRole("button", { name: "Let back in" }));
    await tick();
    await tick();
    expect(c.calls("newsletter_forget").map((x) => x.args)).toEqual([
      { account_id: 1, address: "a@news.acme.com" },
      { account_id: 1, address: "b@shop.acme.com" },
    ]);
    expect(onNotice).toHaveBeenCalledWith("Acme can reach your inbox again.");
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /^Subscribed/ }));
    expect(names()).toEqual(["Acme"]);
  });
});
