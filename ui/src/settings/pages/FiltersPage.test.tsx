import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Rule } from "../../generated/records";
import { makeAccount, makeFolder } from "../../test-support/records";
import { fakeCore, held, type CoreAnswer } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { actionChoices, describeRule, emptyRule, folderNames, nextAction, ruleComplete, ruleFromRows, rowsFromRule, splitList } from "./FilterEditor";
import { FiltersPage } from "./FiltersPage";

afterEach(() => cleanup());

/** A rule from the empty one with some fields of when and then set. */
function rule(when: Partial<Rule["when"]> = {}, then: Partial<Rule["then"]> = {}, more: Partial<Rule> = {}): Rule {
  const r = emptyRule();
  return { ...r, ...more, when: { ...r.when, ...when }, then: { ...r.then, ...then } };
}

const ann = makeAccount({ id: 1, email: "ann@example.org", sync_id: "s-ann" });
const bob = makeAccount({ id: 2, email: "bob@example.org", sync_id: "s-bob", prefs: { label: "Work" } });
const folders = {
  1: [makeFolder({ id: 10, account_id: 1, name: "Receipts" }), makeFolder({ id: 11, account_id: 1, role: "inbox", name: "INBOX" }), makeFolder({ id: 12, account_id: 1, name: "Bills" })],
  2: [makeFolder({ id: 20, account_id: 2, name: "Receipts" }), makeFolder({ id: 21, account_id: 2, name: "Clients" })],
};

describe("rules and editor rows", () => {
  it.each<[string, Partial<Rule["when"]>, Partial<Rule["then"]>]>([
    ["from", { from: ["a@x.org", "Acme"] }, { mark_read: true }],
    ["words", { words: ["crypto"] }, { spam: true }],
    ["subject", { subject: ["invoice", "receipt"] }, { move_to: "Receipts" }],
    ["to", { to: ["sales@x.org"] }, { archive: true }],
    ["not_from", { from: ["a"], not_from: ["boss@x.org"] }, { trash: true }],
    ["not_words", { words: ["a"], not_words: ["urgent"] }, { star: true }],
    ["has_attachment", { has_attachment: true }, { mute: true }],
    ["tab", { from: ["news"] }, { tab: "newsletters" }],
  ])("%s goes to rows and back unchanged", (_kind, when, then) => {
    const r = rule(when, then, { id: "7", sentence: "kept", inbox: "s-ann", enabled: false });
    const rows = rowsFromRule(r);
    expect(ruleFromRows({ ...r, when: emptyRule().when, then: emptyRule().then }, rows.conditions, rows.actions)).toEqual(r);
  });

  it("rows come in the fixed order with lists joined, and an empty rule gets one from row and one mark-as-read row", () => {
    const all = rule(
      { from: ["a", "b"], to: ["t"], subject: ["s"], words: ["w"], has_attachment: true, not_from: ["n"], not_words: ["m"] },
      { move_to: "F", spam: true, archive: true, trash: true, mark_read: true, star: true, tab: "general", mute: true },
    );
    const rows = rowsFromRule(all);
    expect(rows.conditions).toEqual([
      { kind: "from", text: "a, b" },
      { kind: "words", text: "w" },
      { kind: "subject", text: "s" },
      { kind: "to", text: "t" },
      { kind: "not_from", text: "n" },
      { kind: "not_words", text: "m" },
      { kind: "has_attachment", text: "" },
    ]);
    expect(rows.actions.map((a) => [a.kind, a.value])).toEqual([
      ["mark_read", ""],
      ["spam", ""],
      ["folder", "F"],
      ["archive", ""],
      ["trash", ""],
      ["star", ""],
      ["mute", ""],
      ["tab", "general"],
    ]);
    expect(rowsFromRule(emptyRule())).toEqual({ conditions: [{ kind: "from", text: "" }], actions: [{ kind: "mark_read", value: "" }] });
  });

  it("texts split at commas with empty pieces dropped; an empty folder or tab value is no action", () => {
    expect(splitList(", ,a, b,")).toEqual(["a", "b"]);
    const r = ruleFromRows(emptyRule(), [{ kind: "from", text: ", ,a, b," }], [
      { kind: "folder", value: "" },
      { kind: "tab", value: "" },
    ]);
    expect(r.when.from).toEqual(["a", "b"]);
    expect([r.then.move_to, r.then.tab]).toEqual([null, null]);
  });

  it.each<[string, Rule, boolean]>([
    ["only isn't from", rule({ not_from: ["a"] }, { mark_read: true }), false],
    ["only doesn't mention", rule({ not_words: ["a"] }, { mark_read: true }), false],
    ["from without an action", rule({ from: ["a"] }), false],
    ["to and a tab", rule({ to: ["a"] }, { tab: "general" }), true],
    ["an attachment and a folder", rule({ has_attachment: true }, { move_to: "F" }), true],
    ["AI with a blank description", rule({ from: ["a"] }, { star: true }, { ai: "  " }), false],
    ["AI described, without conditions", rule({}, { star: true }, { ai: "sales pitches" }), true],
  ])("complete enough to save: %s", (_name, r, complete) => {
    expect(ruleComplete(r)).toBe(complete);
  });

  it("a moving action keeps the other moving kinds on its own row only; adding skips them", () => {
    const rows = [
      { kind: "spam" as const, value: "" },
      { kind: "mark_read" as const, value: "" },
    ];
    expect(actionChoices(rows, 0)).toEqual(["spam", "folder", "archive", "trash", "star", "mute", "tab"]);
    expect(actionChoices(rows, 1)).toEqual(["mark_read", "star", "mute", "tab"]);
    expect(nextAction(rows)).toBe("star");
    expect(nextAction([{ kind: "mark_read", value: "" }])).toBe("spam");
    expect(nextAction([{ kind: "archive", value: "" }, { kind: "mark_read", value: "" }, { kind: "star", value: "" }, { kind: "mute", value: "" }, { kind: "tab", value: "x" }])).toBeNull();
  });

  it("folder names: own folders of the rule's inbox or of all, without repeats, sorted, with a gone name kept", () => {
    expect(folderNames(emptyRule(), [ann, bob], folders, "")).toEqual(["Bills", "Clients", "Receipts"]);
    expect(folderNames(rule({}, {}, { inbox: "s-bob" }), [ann, bob], folders, "Old")).toEqual(["Clients", "Old", "Receipts"]);
  });

  it("the description of a rule with every condition and action", () => {
    const all = rule(
      { from: ["a@x.org", "Acme"], to: ["me@x.org", "you@x.org"], subject: ["invoice", "receipt"], words: ["crypto", "lottery"], has_attachment: true, not_from: ["boss@x.org", "Ann"], not_words: ["urgent", "now"] },
      { move_to: "Receipts", spam: true, archive: true, trash: true, mark_read: true, star: true, tab: "newsletters", mute: true },
    );
    expect(describeRule(all)).toBe(
      "Emails from a@x.org or Acme, to me@x.org or you@x.org, with “invoice” or “receipt” in the subject, containing “crypto” or “lottery”, with files attached, not from boss@x.org or Ann, without “urgent” or “now”: move to Spam, move to Receipts, archive, delete, mark as read, star, put on newsletters, mute.",
    );
    expect(describeRule(emptyRule())).toBe("Emails (say which): (say what to do).");
    expect(describeRule(rule({}, { star: true }, { ai: "x" }))).toBe("AI picks the emails, then: star.");
    expect(describeRule(rule({}, {}, { ai: "x" }))).toBe("AI picks the emails, then: (say what to do).");
  });
});

// ---- the page and its editor over the fake core

/** A rules store behind the fake core: rule_save keeps what it is given (a new rule gets an id). */
function store(rules: Rule[], more: Record<string, CoreAnswer> = {}) {
  let list = rules;
  const core = fakeCore(bridge, {
    rules_list: () => list,
    rule_save: (args: Record<string, unknown>) => {
      const r = { ...(args["rule"] as Rule) };
      if (r.id === "") r.id = `new-${list.length}`;
      list = [...list.filter((x) => x.id !== r.id), r];
      return r;
    },
    rule_delete: (args: Record<string, unknown>) => {
      list = list.filter((x) => x.id !== args["id"]);
      return { deleted: true };
    },
    rule_preview: { count: 0, samples: [] },
    ...more,
  });
  return { core, list: () => list };
}

const draw = (accounts = [ann]) => render(<FiltersPage accounts={accounts} foldersByAccount={folders} />);
const dialog = () => screen.getByRole("dialog", { name: /filter$/ });
const saveButton = () => within(dialog()).getByRole("button", { name: "Save filter" }) as HTMLButtonElement;
/** Opens a menu by its label and picks an item. */
function pick(menu: string, item: string) {
  fireEvent.click(within(dialog()).getByRole("button", { name: menu }));
  fireEvent.click(within(screen.getByRole("menu", { name: menu })).getByRole("menuitem", { name: item }));
}
const menuItems = (menu: string) => {
  fireEvent.click(within(dialog()).getByRole("button", { name: menu }));
  const items = within(screen.getByRole("menu", { name: menu }))
    .getAllByRole("menuitem")
    .map((i) => i.textContent);
  fireEvent.keyDown(document, { key: "Escape" });
  return items;
};

describe("the Filters page", () => {
  it("lists rules by their title with the description as help; the switch saves the whole rule flipped; delete goes at once", async () => {
    const plain = rule({ from: ["Acme"] }, { star: true }, { id: "1" });
    const said = rule({ subject: ["bill"] }, { archive: true }, { id: "2", sentence: "Archive bills" });
    const ai = rule({}, { spam: true }, { id: "3", ai: "  pitches  ", enabled: false });
    const { core } = store([plain, said, ai]);
    draw();
    await screen.findByText("They don't run in inboxes shared with a team.");
    const rowOf = (label: string) => screen.getByText(label, { selector: ".settings-row-label" }).closest(".settings-row")!;
    expect(rowOf("Emails from Acme: star.").querySelector(".settings-row-help")).toBeNull();
    expect(rowOf("Archive bills").querySelector(".settings-row-help")!.textContent).toBe("Emails with “bill” in the subject: archive.");
    expect(rowOf("pitches").querySelector(".settings-row-help")!.textContent).toBe("AI picks the emails, then: move to Spam.");

    // The switch shows its new place while the save is on its way, and after the reload.
    const gate = held<void>();
    const save = core.answers["rule_save"] as (args: Record<string, unknown>) => Rule;
    core.answers["rule_save"] = async (args: Record<string, unknown>) => {
      await gate.promise;
      return save(args);
    };
    const pitches = () => screen.getByRole("switch", { name: "pitches on" }) as HTMLInputElement;
    fireEvent.click(pitches());
    await waitFor(() => expect(core.calls("rule_save").map((c) => c.args["rule"])).toEqual([{ ...ai, enabled: true }]));
    expect(pitches().checked).toBe(true);
    gate.resolve();
    await waitFor(() => expect(core.calls("rules_list").length).toBe(2));
    await waitFor(() => expect(pitches().checked).toBe(true));

    fireEvent.click(screen.getByRole("button", { name: "Delete filter: Archive bills" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(screen.queryByText("Archive bills")).toBeNull());
    expect(core.calls("rule_delete")).toEqual([{ cmd: "rule_delete", args: { id: "2" } }]);
  });

  it("an empty list shows the empty state; a failed switch shows its message on the page", async () => {
    store([], {});
    draw();
    await screen.findByText("No filters yet");
    cleanup();
    store([rule({ from: ["a"] }, { star: true }, { id: "1" })], {
      rule_save: () => {
        throw { code: "store", message: "Couldn't save." };
      },
    });
    draw();
    fireEvent.click(await screen.findByRole("switch", { name: "Emails from a: star. on" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't save.");
  });

  it("a new filter: the preview follows every edit, save stays off until it has a condition and an action, then the offer applies it", async () => {
    const { core } = store([], {
      rule_preview: (args: Record<string, unknown>) => {
        const r = args["rule"] as Rule;
        return r.when.from.includes("Acme")
          ? { count: 2, samples: [{ from: "", subject: "Order 1" }, { from: "", subject: "Order 2" }] }
          : { count: 0, samples: [] };
      },
      rule_apply_now: { done: 2 },
    });
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "New filter" }));
    expect(dialog().getAttribute("aria-label")).toBe("New filter");
    // Only "isn't from": not enough, and no preview asked.
    pick("Condition 1", "isn't from");
    fireEvent.input(within(dialog()).getByRole("textbox", { name: "Rule not from" }), { target: { value: "boss" } });
    expect(saveButton().disabled).toBe(true);
    expect(core.calls("rule_preview")).toEqual([]);

    pick("Condition 1", "is from");
    fireEvent.input(within(dialog()).getByRole("textbox", { name: "Rule from" }), { target: { value: "Acme" } });
    await within(dialog()).findByText("Matches 2 emails in your inbox now, such as “Order 1”, “Order 2”");
    expect(within(dialog()).getByText("Emails from Acme: mark as read.")).toBeTruthy();
    pick("Action 1", "Move to folder");
    expect(within(dialog()).getByRole("button", { name: "Rule folder" }).textContent).toBe("Bills");
    pick("Rule folder", "Receipts");
    await waitFor(() => expect(core.calls("rule_preview").at(-1)!.args["rule"]).toMatchObject({ then: { move_to: "Receipts", mark_read: false } }));
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());

    const question = await screen.findByRole("dialog", { name: "Also do this to the 2 emails already in your inbox?" });
    expect(within(question).getByText("The filter is saved either way.")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "New filter" })).toBeNull();
    fireEvent.click(within(question).getByRole("button", { name: "Yes, do it now" }));
    expect((await screen.findByRole("status")).textContent).toBe("Done, for 2 emails.");
    expect(core.calls("rule_apply_now")).toEqual([{ cmd: "rule_apply_now", args: { id: "new-0" } }]);
    expect(screen.getByText("Emails from Acme: move to Receipts.", { selector: ".settings-row-label" })).toBeTruthy();
  });

  it("the count offered is the last preview's; \"Only new mail\" says the rule waits for new mail", async () => {
    let count = 5;
    store([rule({ from: ["x"] }, { star: true }, { id: "1" })], { rule_preview: () => ({ count: count, samples: [{ from: "", subject: "S" }] }) });
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "Edit filter: Emails from x: star." }));
    expect(dialog().getAttribute("aria-label")).toBe("Edit filter");
    await within(dialog()).findByText("Matches 5 emails in your inbox now, such as “S”");
    count = 1;
    fireEvent.input(within(dialog()).getByRole("textbox", { name: "Rule from" }), { target: { value: "y" } });
    await within(dialog()).findByText("Matches 1 email in your inbox now, such as “S”");
    fireEvent.click(saveButton());
    const question = await screen.findByRole("dialog", { name: "Also do this to the 1 email already in your inbox?" });
    fireEvent.click(within(question).getByRole("button", { name: "Only new mail" }));
    expect(screen.getByRole("status").textContent).toBe("Saved. It will apply to new mail from now on.");
  });

  it("a refused save keeps the dialog and what was typed, with the engine's words", async () => {
    store([], {
      rule_save: () => {
        throw { code: "invalid", message: "“Receipts” is the name of several folders: say which one." };
      },
    });
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "New filter" }));
    fireEvent.input(within(dialog()).getByRole("textbox", { name: "Rule from" }), { target: { value: "Acme" } });
    fireEvent.click(saveButton());
    expect((await within(dialog()).findByRole("alert")).textContent).toBe("“Receipts” is the name of several folders: say which one.");
    expect((within(dialog()).getByRole("textbox", { name: "Rule from" }) as HTMLInputElement).value).toBe("Acme");
    expect(saveButton().disabled).toBe(false);
  });

  it("switching a saved filter to AI and back keeps its actions and gives back its condition rows", async () => {
    const saved = rule({ from: ["Acme"], has_attachment: true }, { archive: true, star: true }, { id: "1" });
    const { core } = store([saved]);
    draw();
    fireEvent.click(await screen.findByRole("button", { name: /^Edit filter/ }));
    const kind = within(dialog()).getByRole("radiogroup", { name: "Kind of filter" });
    expect(kind.getAttribute("data-on")).toBe("normal");
    fireEvent.click(within(kind).getByRole("radio", { name: "Filter by AI" }));
    expect(kind.getAttribute("data-on")).toBe("ai");
    const words = within(dialog()).getByRole("textbox", { name: "Which emails, in your words" });
    expect(document.activeElement).toBe(words);
    expect(saveButton().disabled).toBe(true);
    expect(within(dialog()).getByRole("button", { name: "Action 1" }).textContent).toBe("Archive");
    fireEvent.click(within(kind).getByRole("radio", { name: "Normal filter" }));
    expect((within(dialog()).getByRole("textbox", { name: "Rule from" }) as HTMLInputElement).value).toBe("Acme");
    expect(within(dialog()).getByRole("button", { name: "Condition 2" }).textContent).toBe("has an attachment");
    expect(menuItems("Action 2")).toEqual(["Mark as read", "Star", "Mute the conversation", "Put on tab"]);
    await waitFor(() => expect(core.calls("rule_preview").length).toBeGreaterThan(0));
    expect(core.calls("rule_preview").at(-1)!.args["rule"]).toEqual(saved);
  });

  it("an AI filter keeps the chosen action, tries on the latest mail, and an edit clears the answer", async () => {
    let tries = 0;
    const { core } = store([], {
      rule_try_ai: () => {
        tries++;
        if (tries === 1) return { looked: 40, count: 0, samples: [] };
        if (tries === 2) return { looked: 40, count: 4, samples: ["a", "b", "c", "d"].map((subject) => ({ from: "", subject })) };
        throw { code: "ai_key", message: "Connect an AI plan or key in Settings › AI first." };
      },
    });
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "New filter" }));
    pick("Action 1", "Star");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Remove this condition" }));
    fireEvent.click(within(dialog()).getByRole("radio", { name: "Filter by AI" }));
    expect(within(dialog()).getByRole("button", { name: "Action 1" }).textContent).toBe("Star");
    const tryIt = within(dialog()).getByRole("button", { name: "Try it on your latest emails" }) as HTMLButtonElement;
    expect(tryIt.disabled).toBe(true);
    const box = within(dialog()).getByRole("textbox", { name: "Which emails, in your words" }) as HTMLTextAreaElement;
    expect(box.maxLength).toBe(500);
    fireEvent.input(box, { target: { value: "pitches" } });
    fireEvent.click(tryIt);
    await within(dialog()).findByText("None of your latest 40 emails fit.");
    fireEvent.click(tryIt);
    await within(dialog()).findByText("Picks 4 of your latest 40 emails, such as “a”, “b”, “c”");
    fireEvent.input(box, { target: { value: "pitches!" } });
    expect(within(dialog()).queryByText(/Picks 4/)).toBeNull();
    fireEvent.click(tryIt);
    expect((await within(dialog()).findByRole("alert")).textContent).toContain("Connect an AI plan or key in");
    expect(core.calls("rule_preview")).toEqual([]);
    expect(core.calls("rule_try_ai").at(-1)!.args["rule"]).toMatchObject({ ai: "pitches!", then: { star: true } });
    fireEvent.click(saveButton());
    expect((await screen.findByRole("status")).textContent).toBe("Saved. AI will read each new email before it reaches your inbox.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("menus: a Spam row can become Archive but a second row cannot; a gone folder keeps its name; the inbox menu shows with two inboxes", async () => {
    const old = rule({ from: ["a"] }, { move_to: "Gone", star: true }, { id: "1", inbox: "s-bob" });
    store([old, rule({ from: ["b"] }, { mark_read: true }, { id: "2" })]);
    draw([ann, bob]);
    fireEvent.click(await screen.findByRole("button", { name: "Edit filter: Emails from a: move to Gone, star." }));
    expect(within(dialog()).getByRole("button", { name: "Rule folder" }).textContent).toBe("Gone");
    expect(menuItems("Rule folder")).toEqual(["Clients", "Gone", "Receipts"]);
    expect(within(dialog()).getByRole("button", { name: "Rule inbox" }).textContent).toBe("Work");
    expect(menuItems("Rule inbox")).toEqual(["All inboxes", "ann@example.org", "Work"]);
    fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));

    fireEvent.click(screen.getByRole("button", { name: "Edit filter: Emails from b: mark as read." }));
    pick("Action 1", "Move to Spam");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Add another action" }));
    expect(within(dialog()).getByRole("button", { name: "Action 2" }).textContent).toBe("Mark as read");
    expect(menuItems("Action 2")).not.toContain("Archive");
    pick("Action 1", "Archive");
    expect(within(dialog()).getByRole("button", { name: "Action 1" }).textContent).toBe("Archive");
    pick("Action 2", "Put on tab");
    expect(within(dialog()).getByRole("button", { name: "Rule tab" }).textContent).toBe("The rest");
  });

  it("the folder row without folders says to make one; a failed preview is ignored; an empty folder row turns into mark as read on the switch to AI", async () => {
    const { core } = store([], {
      rule_preview: () => {
        throw { code: "store", message: "Couldn't read." };
      },
    });
    render(<FiltersPage accounts={[ann]} foldersByAccount={{}} />);
    fireEvent.click(await screen.findByRole("button", { name: "New filter" }));
    pick("Action 1", "Move to folder");
    expect(within(dialog()).getByText("Make a folder first, with the + in the sidebar.")).toBeTruthy();
    expect(within(dialog()).queryByRole("button", { name: "Rule inbox" })).toBeNull();
    fireEvent.input(within(dialog()).getByRole("textbox", { name: "Rule from" }), { target: { value: "Acme" } });
    await waitFor(() => expect(core.calls("rule_preview").length).toBe(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    expect(within(dialog()).queryByText(/Matches|Nothing in your inbox/)).toBeNull();
    // A folder row without a folder is no action: the switch to AI gives the default one.
    fireEvent.click(within(dialog()).getByRole("radio", { name: "Filter by AI" }));
    expect(within(dialog()).getByRole("button", { name: "Action 1" }).textContent).toBe("Mark as read");
  });
});
