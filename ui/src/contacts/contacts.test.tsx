import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PeopleRow, Person, PersonCard } from "../generated/records";
import { chooseLanguageForTesting } from "../i18n";
import { fakeCore, held } from "../test-support/testCore";

// The screen talks to the core through the shell's bridge: the stand-in is there before the client loads.
const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { ContactsView, SEARCH_DELAY_MS } from "./ContactsView";
import { contactsCache, shownName, splitEntries, togetherLine } from "./model";

const ANN: PeopleRow = { id: 1, name: "Ann Lee", emails: ["ann@x.io", "ann@home.io"], company: "Acme", saved: true, count: 1234, last_at: 1 };
const BOB: PeopleRow = { id: null, name: "", emails: ["bob@y.io"], company: "", saved: false, count: 0, last_at: null };
const ANN_PERSON: Person = { id: 1, uid: "u1", name: "Ann Lee", emails: ["ann@x.io", "ann@home.io"], phones: ["+1 555"], company: "Acme", notes: "Met in Lyon", updated_at: 1 };
const NOON = (d: string) => Date.parse(`${d}T12:00:00Z`) / 1000;

beforeEach(() => contactsCache.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  chooseLanguageForTesting("en");
});

describe("typed lists and shown texts", () => {
  it.each([
    ["a@x.io, b@x.io\nc@x.io", ["a@x.io", "b@x.io", "c@x.io"]],
    ["\n  a@x.io  \n\n,,\r\n", ["a@x.io"]],
    ["", []],
  ])("splits %j into %j", (typed, pieces) => {
    expect(splitEntries(typed)).toEqual(pieces);
  });

  it("names a card by the saved name, else the name from mail, else the row's, else the address", () => {
    const card = (name: string, fromMail: string): PersonCard => ({
      person: name ? { ...ANN_PERSON, name } : null,
      name_from_mail: fromMail,
      count: 0,
      first_at: null,
      last_at: null,
    });
    expect(shownName(card("Ann", "Annie"), BOB)).toBe("Ann");
    expect(shownName(card("", "Annie"), { ...BOB, name: "Row" })).toBe("Annie");
    expect(shownName(card("", ""), { ...BOB, name: "Row" })).toBe("Row");
    expect(shownName(null, BOB)).toBe("bob@y.io");
  });

  it.each([
    [{ count: 0, first_at: null, last_at: null }, null],
    [{ count: 1, first_at: NOON("2025-03-04"), last_at: NOON("2025-03-04") }, "1 email together, on March 4, 2025."],
    [{ count: 3, first_at: NOON("2025-03-04"), last_at: NOON("2025-03-04") + 3600 }, "3 emails together, on March 4, 2025."],
    [{ count: 1200, first_at: NOON("2024-12-31"), last_at: NOON("2025-03-04") }, "1,200 emails together, from December 31, 2024 to March 4, 2025."],
  ])("writes the shared-mail line for %j", (card, line) => {
    expect(togetherLine(card)).toBe(line);
  });
});

function person(cardOf: Record<string, PersonCard>) {
  return (args: Record<string, unknown>) => cardOf[String(args["address"])] ?? { person: null, name_from_mail: "", count: 0, first_at: null, last_at: null };
}

describe("the list", () => {
  it("shows a spinner, then the rows with their pill, company line and counts", async () => {
    const answer = held<PeopleRow[]>();
    fakeCore(bridge, { people_list: () => answer.promise });
    const { container } = render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    expect(container.querySelector(".contacts-loading .spin")).not.toBeNull();
    await act(async () => answer.resolve([ANN, BOB]));
    const rows = await screen.findAllByRole("button", { name: /@/ });
    expect(rows.map((r) => r.querySelector(".contacts-row-line")?.textContent)).toEqual(["Acme · ann@x.io", "bob@y.io"]);
    expect(within(rows[0]!).queryByText("From your mail")).toBeNull();
    expect(within(rows[1]!).getByText("From your mail")).toBeTruthy();
    expect(within(rows[0]!).getByLabelText("1,234 emails").textContent).toBe("1,234");
    expect(rows[1]!.querySelector(".contacts-row-count")).toBeNull();
    expect(screen.getByText("Pick someone to see their details.")).toBeTruthy();
  });

  it("searches once, 150 ms after the last key, and a failure keeps the rows", async () => {
    vi.useFakeTimers();
    const core = fakeCore(bridge, { people_list: (a: Record<string, unknown>) => (a["query"] === "bad" ? Promise.reject({ code: "db", message: "Disk trouble" }) : [ANN]) });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const field = screen.getByLabelText("Search contacts");
    expect(field.getAttribute("placeholder")).toBe("Search by name, email or company");
    for (const typed of ["a", "an", "ann"]) {
      fireEvent.input(field, { target: { value: typed } });
      await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    }
    expect(core.calls("people_list").map((c) => c.args)).toEqual([{ query: "" }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 100);
    });
    expect(core.calls("people_list").map((c) => c.args)).toEqual([{ query: "" }, { query: "ann" }]);
    fireEvent.input(field, { target: { value: "bad" } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    });
    expect(screen.getByRole("alert").textContent).toBe("Disk trouble");
    expect(screen.getByText("Ann Lee")).toBeTruthy();
  });

  it("shows the last full list at once when opened again, until the cache is cleared", async () => {
    fakeCore(bridge, { people_list: [ANN] });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    await screen.findByText("Ann Lee");
    cleanup();
    fakeCore(bridge, { people_list: () => new Promise(() => {}) });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    expect(screen.getByText("Ann Lee")).toBeTruthy();
    cleanup();
    contactsCache.clear();
    const { container } = render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    expect(container.querySelector(".contacts-loading")).not.toBeNull();
  });

  it("says so when no one matches", async () => {
    fakeCore(bridge, { people_list: [] });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    expect(await screen.findByText("No one matches.")).toBeTruthy();
  });
});

describe("import and export", () => {
  it("imports the chosen file, reports the counts, reloads and lets the same file be chosen again", async () => {
    let imported: PeopleRow[] = [];
    const core = fakeCore(bridge, {
      people_list: () => imported,
      people_import_vcard: () => {
        imported = [ANN];
        return { added: 2, updated: 0, skipped: 1 };
      },
    });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    await screen.findByText("No one matches.");
    const chooser = screen.getByLabelText("Import contacts") as HTMLInputElement;
    expect(chooser.getAttribute("accept")).toBe(".vcf,text/vcard");
    // jsdom's files cannot be read as text; the browser's can.
    const file = Object.assign(new File([], "people.vcf", { type: "text/vcard" }), { text: async () => "BEGIN:VCARD\r\nEND:VCARD\r\n" });
    Object.defineProperty(chooser, "files", { value: [file], configurable: true });
    fireEvent.change(chooser);
    expect(await screen.findByText("Added 2, updated 0.")).toBeTruthy();
    expect(core.calls("people_import_vcard")[0]!.args).toEqual({ text: "BEGIN:VCARD\r\nEND:VCARD\r\n" });
    expect(chooser.value).toBe("");
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
  });

  it("reports where the export went, and a failure above the list", async () => {
    let fail = false;
    fakeCore(bridge, {
      people_list: [ANN],
      people_export_file: () => (fail ? Promise.reject({ code: "io", message: "Could not save the file: full" }) : { path: "/d/Velmio contacts.vcf", name: "Velmio contacts.vcf" }),
    });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText("Saved to Downloads as Velmio contacts.vcf.")).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not save the file: full");
    expect(screen.getByText("Ann Lee")).toBeTruthy();
  });
});

describe("the card and the editor", () => {
  it("saves someone from mail, after which the row is saved and the button reads Edit", async () => {
    let saved = false;
    const core = fakeCore(bridge, {
      people_list: () => [saved ? { ...BOB, id: 7, name: "Bob Ray", saved: true } : BOB],
      person_get: () => ({
        person: saved ? { ...ANN_PERSON, id: 7, name: "Bob Ray", emails: ["bob@y.io", "b@z.io", "c@z.io"], phones: [], company: "", notes: "" } : null,
        name_from_mail: "Bob Ray",
        count: 3,
        first_at: NOON("2025-03-04"),
        last_at: NOON("2025-03-04"),
      }),
      person_save: (input: Record<string, unknown>) => {
        saved = true;
        return { ...ANN_PERSON, ...input, id: 7 };
      },
    });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    fireEvent.click(await screen.findByRole("button", { name: /bob@y.io/ }));
    expect(await screen.findByText("3 emails together, on March 4, 2025.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save as contact" }));
    expect(screen.getByRole("heading", { name: "New contact" })).toBeTruthy();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("Bob Ray");
    fireEvent.input(screen.getByLabelText("Email addresses, one per line"), { target: { value: "bob@y.io, b@z.io\n\nc@z.io" } });
    fireEvent.input(screen.getByLabelText("Phone numbers, one per line"), { target: { value: "  " } });
    fireEvent.input(screen.getByLabelText("Company"), { target: { value: "  Ray Ltd " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("button", { name: "Edit" })).toBeTruthy();
    expect(core.calls("person_save")[0]!.args).toEqual({ id: null, name: "Bob Ray", emails: ["bob@y.io", "b@z.io", "c@z.io"], phones: [], company: "Ray Ltd", notes: "" });
    await waitFor(() => expect(screen.queryByText("From your mail")).toBeNull());
    expect(core.calls("person_get").length).toBe(2);
  });

  it("shows the engine's refusal in the editor and lets the form be used again", async () => {
    fakeCore(bridge, {
      people_list: [],
      person_save: () => Promise.reject({ code: "invalid", message: "ann@x.io is already saved for Ann Lee." }),
    });
    render(<ContactsView onWrite={vi.fn()} onEmailsWith={vi.fn()} />);
    fireEvent.click(screen.getByRole("button", { name: "New contact" }));
    fireEvent.input(screen.getByLabelText("Email addresses, one per line"), { target: { value: "ann@x.io" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("ann@x.io is already saved for Ann Lee.");
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("writes, shows the mail with a saved person's addresses and deletes at once", async () => {
    const onWrite = vi.fn();
    const onEmailsWith = vi.fn();
    const core = fakeCore(bridge, {
      people_list: [ANN],
      person_get: person({ "ann@x.io": { person: ANN_PERSON, name_from_mail: "Annie", count: 0, first_at: null, last_at: null } }),
      person_delete: { deleted: true },
    });
    render(<ContactsView onWrite={onWrite} onEmailsWith={onEmailsWith} />);
    fireEvent.click(await screen.findByRole("button", { name: /ann@x.io/ }));
    const card = await screen.findByRole("complementary", { name: "Contact" });
    await within(card).findByText("+1 555");
    expect(within(card).getByText("Met in Lyon")).toBeTruthy();
    expect(card.querySelector(".contact-card-together")).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Write" }));
    fireEvent.click(within(card).getByRole("button", { name: "Emails with them" }));
    expect(onWrite).toHaveBeenCalledWith("ann@x.io");
    expect(onEmailsWith).toHaveBeenCalledWith(["ann@x.io", "ann@home.io"], "Ann Lee");
    fireEvent.click(within(card).getByRole("button", { name: "Edit" }));
    expect(screen.getByRole("heading", { name: "Edit contact" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(core.calls("person_delete").map((c) => c.args)).toEqual([{ id: 1 }]));
    await waitFor(() => expect(core.calls("people_list").length).toBe(2));
  });
});
