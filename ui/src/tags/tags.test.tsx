import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Tag, ThreadTag } from "../generated/records";
import { chooseLanguageForTesting } from "../i18n";
import { fakeHttp } from "../test-support/testkit";
import { formatAmount, parseAmount } from "./amount";
import { TagsContext } from "./context";
import { TagPills } from "./TagPills";
import { TagsDialog } from "./TagsDialog";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  chooseLanguageForTesting("en");
});

const PAID: Tag = { id: 1, name: "Paid", colour: "green", count: 1 };
const OWED: Tag = { id: 2, name: "Owed", colour: "red", count: 0 };

describe("amounts", () => {
  it.each([
    ["12,5", 12.5],
    ["12,50", 12.5],
    ["1,234", 1234],
    ["1,234.56", 1234.56],
    ["1.234,56", 1234.56],
    ["1.234.567,8", 1234567.8],
    ["€ 40", 40],
    ["-5", -5],
    ["0.5", 0.5],
    ["letters", null],
    ["", null],
    ["1-2", "not a number"],
    ["1.2.3", "not a number"],
    ["-", "not a number"],
  ])("reads %j as %j", (typed, read) => {
    expect(parseAmount(typed)).toBe(read);
  });

  it("shows at most two decimals in the user's locale", () => {
    chooseLanguageForTesting("en");
    expect([formatAmount(1234.567), formatAmount(12.5), formatAmount(-5)]).toEqual(["1,234.57", "12.5", "-5"]);
    chooseLanguageForTesting("de");
    expect(formatAmount(1234.567)).toBe("1.234,57");
  });
});

describe("pills", () => {
  it("draws a pill per known tag with its amount and skips tags no longer listed", () => {
    const places: ThreadTag[] = [{ tag_id: 1, amount: 12.5 }, { tag_id: 2 }, { tag_id: 9, amount: 3 }];
    const { container } = render(
      <TagsContext.Provider value={[PAID, OWED]}>
        <TagPills tags={places} />
      </TagsContext.Provider>,
    );
    const pills = [...container.querySelectorAll(".tag-pill")];
    expect(pills.map((p) => [p.textContent, p.getAttribute("data-colour")])).toEqual([
      ["Paid 12.5", "green"],
      ["Owed", "red"],
    ]);
    cleanup();
    // Outside a provider no tag is known.
    expect(render(<TagPills tags={places} />).container.querySelectorAll(".tag-pill")).toHaveLength(0);
  });
});

describe("the tags dialog", () => {
  const open = (tags: ThreadTag[], answer: (cmd: string, args: Record<string, unknown>) => unknown) => {
    const http = fakeHttp(({ cmd, args }) => Response.json(answer(cmd, args as Record<string, unknown>)));
    const changed = vi.fn();
    render(
      <TagsContext.Provider value={[OWED, PAID]}>
        <TagsDialog conversation={{ account_id: 3, thread_id: "t1", tags }} close={() => {}} changed={changed} />
      </TagsContext.Provider>,
    );
    return { http, changed };
  };

  it("unticks with on false and keeps the typed amount for the next tick", async () => {
    let places: ThreadTag[] = [{ tag_id: 1, amount: 12.5 }];
    const { http, changed } = open(places, (_cmd, args) => {
      places = args["on"] ? [{ tag_id: 1, amount: args["amount"] as number }] : [];
      return places;
    });
    const field = screen.getByRole("textbox", { name: "Amount for Paid" }) as HTMLInputElement;
    expect(field.value).toBe("12.5");
    fireEvent.input(field, { target: { value: "20,25" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Paid" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Amount for Paid" })).toBeNull());
    fireEvent.click(screen.getByRole("checkbox", { name: "Paid" }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Amount for Paid" })).toBeTruthy());
    expect(http.sent).toEqual([
      { cmd: "thread_tag", args: { account_id: 3, thread_id: "t1", tag_id: 1, on: false, amount: 20.25 } },
      { cmd: "thread_tag", args: { account_id: 3, thread_id: "t1", tag_id: 1, on: true, amount: 20.25 } },
    ]);
    expect(changed).toHaveBeenCalledTimes(2);
    expect((screen.getByRole("textbox", { name: "Amount for Paid" }) as HTMLInputElement).value).toBe("20,25");
  });

  it("refuses an amount that is not a number and sends nothing", async () => {
    const { http } = open([{ tag_id: 2 }], () => []);
    const field = screen.getByRole("textbox", { name: "Amount for Owed" }) as HTMLInputElement;
    fireEvent.input(field, { target: { value: "1-2" } });
    field.focus();
    field.blur();
    expect(await screen.findByText("That amount isn't a number.")).toBeTruthy();
    expect(http.sent).toEqual([]);
    expect(field.value).toBe("1-2");
  });

  it("makes a tag and puts it on with no amount; an engine refusal shows in the dialog", async () => {
    const { http, changed } = open([], (cmd) => (cmd === "tag_save" ? { id: 5, name: "Due", colour: "green", count: 0 } : [{ tag_id: 5 }]));
    fireEvent.input(screen.getByRole("textbox", { name: "New tag name" }), { target: { value: "Due" } });
    fireEvent.click(screen.getByRole("radio", { name: "Green" }));
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(http.sent).toEqual([
      { cmd: "tag_save", args: { id: null, name: "Due", colour: "green" } },
      { cmd: "thread_tag", args: { account_id: 3, thread_id: "t1", tag_id: 5, on: true, amount: null } },
    ]);
    expect((screen.getByRole("textbox", { name: "New tag name" }) as HTMLInputElement).value).toBe("");
    expect((screen.getByRole("button", { name: "Add tag" }) as HTMLButtonElement).disabled).toBe(true);

    vi.unstubAllGlobals();
    fakeHttp(() => Response.json({ code: "invalid", message: "There's already a tag called paid." }, { status: 400 }));
    fireEvent.input(screen.getByRole("textbox", { name: "New tag name" }), { target: { value: "paid" } });
    fireEvent.click(screen.getByRole("button", { name: "Add tag" }));
    expect(await screen.findByText("There's already a tag called paid.")).toBeTruthy();
  });

  it("deletes a tag only after its confirmation", async () => {
    const { http, changed } = open([{ tag_id: 1 }], () => ({ deleted: true }));
    fireEvent.click(screen.getByRole("button", { name: "Delete the Paid tag" }));
    expect(screen.getByText("Delete the Paid tag?")).toBeTruthy();
    expect(screen.getByText("It comes off every conversation. Your emails stay where they are.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep" }));
    expect(http.sent).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Delete the Paid tag" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete tag" }));
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    expect(http.sent).toEqual([{ cmd: "tag_delete", args: { tag_id: 1 } }]);
    expect(screen.queryByRole("textbox", { name: "Amount for Paid" })).toBeNull();
  });
});
