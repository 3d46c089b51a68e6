import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import { SettingsProvider, useSettings } from "../frame/SettingsContext";
import { RETRY_AFTER_FAILURE_MS, SendApprovalLoop, type SendRequest, useSendApprovals } from "./approvals";
import { SendApprovalDialog } from "./SendApprovalDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const request = (id: string, extra: Partial<SendRequest> = {}): SendRequest => ({
  id,
  from: "U1 <u1@example.org>",
  to: ["ann@example.org"],
  cc: [],
  subject: "Lunch",
  text: "Noon?",
  quoted: "",
  ...extra,
});

/** A transport whose asks the test answers one by one. */
function asks() {
  const waiting: { resolve: (r: SendRequest | null) => void; reject: (e: unknown) => void }[] = [];
  return {
    waiting,
    transport: { next: () => new Promise<SendRequest | null>((resolve, reject) => waiting.push({ resolve, reject })) },
    async answer(value: SendRequest | null | Error) {
      const w = waiting.shift()!;
      if (value instanceof Error) w.reject(value);
      else w.resolve(value);
      await Promise.resolve();
      await Promise.resolve();
    },
  };
}

describe("the loop", () => {
  it("asks again at once after null, stops at a request, and waits after a failure", async () => {
    vi.useFakeTimers();
    const a = asks();
    const shown: string[] = [];
    const loop = new SendApprovalLoop(a.transport, (r) => shown.push(r.id));
    loop.start();
    expect(a.waiting.length).toBe(1);
    await a.answer(null);
    expect(a.waiting.length).toBe(1);
    await a.answer(new Error("offline"));
    expect(a.waiting.length).toBe(0);
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_FAILURE_MS - 1);
    expect(a.waiting.length).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.waiting.length).toBe(1);
    await a.answer(request("s1"));
    expect(shown).toEqual(["s1"]);
    expect(a.waiting.length).toBe(0);
    // Started again after the answer, it asks again.
    loop.start();
    expect(a.waiting.length).toBe(1);
  });

  it("drops an answer that comes after stop, and a pending retry with it", async () => {
    vi.useFakeTimers();
    const a = asks();
    const shown: string[] = [];
    const loop = new SendApprovalLoop(a.transport, (r) => shown.push(r.id));
    loop.start();
    loop.stop();
    await a.answer(request("late"));
    expect(shown).toEqual([]);
    loop.start();
    await a.answer(new Error("offline"));
    loop.stop();
    await vi.advanceTimersByTimeAsync(RETRY_AFTER_FAILURE_MS * 2);
    expect(a.waiting.length).toBe(0);
  });
});

/** The main frame's part: the hook, the dialog for its request, and a switch for mcp_send. */
function Host({ transport, sent }: { transport: { next(): Promise<SendRequest | null> }; sent: (s: boolean) => void }) {
  const { request: r, answered } = useSendApprovals(true, transport);
  const { change } = useSettings();
  return (
    <>
      <button type="button" onClick={() => void change("mcp_send", "off")}>
        off
      </button>
      {r && (
        <SendApprovalDialog
          key={r.id}
          request={r}
          answered={(s) => {
            answered();
            sent(s);
          }}
        />
      )}
    </>
  );
}

function drawHost(settings: Record<string, string>, decide: (args: Record<string, unknown>) => unknown = () => ({ ok: true })) {
  const core = fakeCore(bridge, { app_settings: settings, set_setting: {}, mcp_send_decide: decide });
  const a = asks();
  const sent = vi.fn();
  render(
    <SettingsProvider>
      <Host transport={a.transport} sent={sent} />
    </SettingsProvider>,
  );
  return { core, a, sent };
}

const dialog = () => screen.getByRole("dialog", { name: "Send this email?" });

describe("approvals in the main frame", () => {
  it("asks nothing while mcp_send is off", async () => {
    const { a } = drawHost({ mcp_send: "off" });
    await screen.findByRole("button", { name: "off" });
    expect(a.waiting.length).toBe(0);
  });

  it("shows two waiting requests one after the other and brings the window forward for each", async () => {
    const { core, a, sent } = drawHost({ mcp_send: "on" });
    await waitFor(() => expect(a.waiting.length).toBe(1));
    await act(() => a.answer(request("s1", { subject: "First" })));
    expect(within(dialog()).getByText("First")).toBeTruthy();
    expect(core.shellCalls("show_main_window").length).toBe(1);
    // Nothing more is asked while one is on screen.
    expect(a.waiting.length).toBe(0);
    fireEvent.click(within(dialog()).getByRole("button", { name: "Don't send" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.calls("mcp_send_decide").map((c) => c.args)).toEqual([{ id: "s1", send: false }]);
    expect(sent).toHaveBeenLastCalledWith(false);
    await waitFor(() => expect(a.waiting.length).toBe(1));
    await act(() => a.answer(request("s2", { subject: "Second" })));
    expect(within(dialog()).getByText("Second")).toBeTruthy();
    expect(core.shellCalls("show_main_window").length).toBe(2);
    fireEvent.click(within(dialog()).getByRole("button", { name: "Send" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent).toHaveBeenLastCalledWith(true);
  });

  it("stops asking when mcp_send turns off", async () => {
    const { a } = drawHost({ mcp_send: "on" });
    await waitFor(() => expect(a.waiting.length).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "off" }));
    await act(() => a.answer(null));
    expect(a.waiting.length).toBe(0);
  });
});

describe("the approval dialog", () => {
  function draw(r: SendRequest, decide: (args: Record<string, unknown>) => unknown = () => ({ ok: true })) {
    const core = fakeCore(bridge, { mcp_send_decide: decide });
    const answered = vi.fn();
    render(<SendApprovalDialog request={r} answered={answered} />);
    return { core, answered };
  }

  it("shows what would go out, as text, without a way to close it", () => {
    draw(request("s1", { cc: ["Bo <bo@example.org>"], subject: "", text: "<img src=x onerror=alert(1)>Hi", quoted: "> Earlier words" }));
    const d = dialog();
    expect(d.textContent).toContain("Written by an AI app");
    expect(d.textContent).toContain("It only goes out if you say so.");
    const people = (label: string) => within(d).getByRole("list", { name: label }).textContent;
    expect([people("From"), people("To"), people("Cc")]).toEqual(["UU1 <u1@example.org>", "Aann@example.org", "BBo <bo@example.org>"]);
    expect(within(d).getByText("No subject")).toBeTruthy();
    expect(d.querySelector("img")).toBeNull();
    expect(within(d).getByText("<img src=x onerror=alert(1)>Hi")).toBeTruthy();
    expect(within(d).getByText("Also sent, quoted below it")).toBeTruthy();
    expect(within(d).getByText("> Earlier words")).toBeTruthy();
    expect(within(d).queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
  });

  it("leaves out Cc and the quoted part when there are none", () => {
    draw(request("s1"));
    expect(within(dialog()).queryByRole("list", { name: "Cc" })).toBeNull();
    expect(within(dialog()).queryByText("Also sent, quoted below it")).toBeNull();
  });

  it("disables both buttons while answering and stays with the message when the answer fails", async () => {
    const answer = held<unknown>();
    const { answered } = draw(request("s1"), () => answer.promise);
    const send = within(dialog()).getByRole("button", { name: "Send" }) as HTMLButtonElement;
    const keep = within(dialog()).getByRole("button", { name: "Don't send" }) as HTMLButtonElement;
    fireEvent.click(send);
    await waitFor(() => expect(send.disabled && keep.disabled).toBe(true));
    expect(send.querySelector("svg")).not.toBeNull();
    expect(keep.querySelector("svg")).toBeNull();
    answer.resolve(Promise.reject({ code: "not_found", message: "That email was already answered." }));
    await within(dialog()).findByText("That email was already answered.");
    expect(answered).not.toHaveBeenCalled();
    expect(send.disabled || keep.disabled).toBe(false);
  });
});
