import { describe, expect, it, vi } from "vitest";
import type { FrameApi } from "../frame/slots";
import { backToAnswer, openSource } from "./askFrame";
import type { AskSource } from "./askState";

const source = (patch: Partial<AskSource> = {}): AskSource => ({
  id: 1,
  account_id: 2,
  thread_id: "T",
  folder_id: 7,
  from: "Anna",
  subject: "Lease",
  date: 0,
  source_type: "email",
  ...patch,
});

function fakeFrame(view: FrameApi["view"]) {
  const frame = {
    view,
    open: null as FrameApi["open"],
    switchView: vi.fn((v: FrameApi["view"]) => void (frame.view = v)),
    openConversation: vi.fn((row: { account_id: number; thread_id: string; folder_id: number }) => void (frame.open = row)),
    closeConversation: vi.fn(() => void (frame.open = null)),
  };
  return frame;
}

describe("opening a source", () => {
  it("an email opens in its folder and the reader offers the way back to the ask view", () => {
    const frame = fakeFrame({ kind: "ask" });
    openSource(frame as unknown as FrameApi, source());
    expect(frame.switchView).toHaveBeenCalledWith({ kind: "folder", folderId: 7 });
    expect(frame.open).toMatchObject({ account_id: 2, thread_id: "T" });
    const back = backToAnswer(frame as unknown as FrameApi);
    expect(back).toBeTypeOf("function");
    back!();
    expect(frame.view).toEqual({ kind: "ask" });
    expect(backToAnswer(frame as unknown as FrameApi)).toBeUndefined();
  });

  it("under search results the search stays; back closes the conversation to show the panel", () => {
    const frame = fakeFrame({ kind: "search" });
    openSource(frame as unknown as FrameApi, source());
    expect(frame.switchView).not.toHaveBeenCalled();
    backToAnswer(frame as unknown as FrameApi)!();
    expect(frame.closeConversation).toHaveBeenCalled();
  });

  it("an event opens the calendar, and another conversation offers no way back", () => {
    const frame = fakeFrame({ kind: "ask" });
    openSource(frame as unknown as FrameApi, source({ source_type: "event", id: -3 }));
    expect(frame.view).toEqual({ kind: "calendar" });
    frame.open = { account_id: 2, thread_id: "other", folder_id: 7 };
    expect(backToAnswer(frame as unknown as FrameApi)).toBeUndefined();
  });
});
