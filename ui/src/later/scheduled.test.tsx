import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Draft } from "../generated/records";
import { fullDate } from "../lib/format";
import { ScheduledList } from "./ScheduledList";

afterEach(cleanup);

const draft = (fields: Partial<Draft>): Draft => ({ id: 1, to: [], cc: [], bcc: [], subject: "", text: "", send_at: 1_900_000_000, ...fields }) as Draft;
const rows = () => [...document.querySelectorAll<HTMLButtonElement>("[data-draft]")];

describe("ScheduledList", () => {
  it.each([
    [{ to: [{ name: "Ann Lee", address: "ann@x.org" }], cc: [{ name: "", address: "bob@x.org" }], bcc: [{ name: " ", address: "cy@x.org" }] }, "Ann Lee, bob@x.org, cy@x.org"],
    [{ bcc: [{ name: "Dee", address: "dee@x.org" }] }, "Dee"],
  ])("names the recipients of %j", (fields, want) => {
    render(<ScheduledList drafts={[draft(fields)]} open={() => undefined} />);
    expect(rows()[0]!.querySelector(".thread-from")!.textContent).toBe(want);
  });

  it("says when nothing is scheduled", () => {
    render(<ScheduledList drafts={[]} open={() => undefined} />);
    expect(screen.getByText("Nothing scheduled")).toBeTruthy();
    expect(screen.getByText("These go when the time comes, as long as this app is open then.")).toBeTruthy();
    expect(rows()).toEqual([]);
  });

  it("lists the drafts in the order given with their send times and opens one by id", () => {
    const open = vi.fn();
    render(
      <ScheduledList
        drafts={[draft({ id: 4, subject: "", text: "  see you \n", send_at: 1_900_000_000 }), draft({ id: 2, subject: "Plans", to: [{ name: "Ann", address: "ann@x.org" }], send_at: 1_900_086_400 })]}
        open={open}
      />,
    );
    expect(rows().map((r) => r.dataset["draft"])).toEqual(["4", "2"]);
    expect(rows()[0]!.querySelector(".thread-subject")!.textContent).toBe("(no subject)");
    expect(rows()[0]!.querySelector(".thread-snippet")!.textContent).toBe("see you");
    expect(rows()[1]!.querySelector(".thread-time")!.textContent).toBe(fullDate(1_900_086_400));
    fireEvent.click(rows()[1]!);
    expect(open).toHaveBeenCalledWith(2);
  });
});
