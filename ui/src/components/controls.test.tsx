import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { Star } from "lucide-preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseLanguageForTesting } from "../i18n";
import { clearSenderPictures, setSenderPictureSource } from "./avatar";
import { Avatar } from "./Avatar";
import { DownloadBar, downloadBarState } from "./DownloadBar";
import { IconButton } from "./IconButton";
import { ProblemLine, setOpenAiSettings } from "./ProblemLine";
import { SelectionBar } from "./SelectionBar";
import { SendingToast, sendingToastState } from "./SendingToast";

afterEach(() => {
  cleanup();
  chooseLanguageForTesting("en");
});

describe("DownloadBar", () => {
  it.each([
    [0, 500, 4, 0],
    [250, 500, 50, 250],
    [700, 500, 100, 500],
  ])("%d of %d fills %d %% and reports %d", (done, total, percent, value) => {
    expect(downloadBarState(done, total)).toEqual({ known: true, value, max: total, percent });
    const { container } = render(<DownloadBar done={done} total={total} />);
    const bar = screen.getByRole("progressbar", { name: "Downloading emails" });
    expect(bar.getAttribute("aria-valuenow")).toBe(String(value));
    expect(bar.getAttribute("aria-valuemax")).toBe(String(total));
    expect((container.querySelector(".download-bar-fill") as HTMLElement).style.width).toBe(`${percent}%`);
    cleanup();
  });

  it("slides without a value when the total is unknown or zero", () => {
    for (const total of [null, 0]) {
      render(<DownloadBar done={3} total={total} />);
      const bar = screen.getByRole("progressbar");
      expect(bar.classList.contains("download-bar-unknown")).toBe(true);
      expect(bar.hasAttribute("aria-valuenow")).toBe(false);
      cleanup();
    }
  });
});

describe("SendingToast", () => {
  it("rounds the time left up to whole seconds, at least 1", () => {
    expect(sendingToastState(0, 10_000, 9_800)).toEqual({ seconds: 1, share: 0.02 });
    expect(sendingToastState(0, 10_000, 0).seconds).toBe(10);
    expect(sendingToastState(0, 10_000, 12_000)).toEqual({ seconds: 1, share: 0 });
    render(<SendingToast from={0} sendAt={10_000} clock={9_800} undo={() => {}} sendNow={() => {}} />);
    expect(screen.getByRole("status").textContent).toContain("Sending in 1s");
  });

  it("shows an empty bar when send-at equals from", () => {
    const { container } = render(<SendingToast from={5_000} sendAt={5_000} clock={4_000} undo={() => {}} sendNow={() => {}} />);
    expect((container.querySelector(".sending-toast-bar") as HTMLElement).style.width).toBe("0%");
  });
});

describe("ProblemLine", () => {
  it("draws nothing without text or children", () => {
    const { container } = render(<ProblemLine text="" />);
    expect(container.innerHTML).toBe("");
  });

  it("turns the translated words Settings › AI into a link to the AI settings", () => {
    chooseLanguageForTesting("de");
    const open = vi.fn();
    setOpenAiSettings(open);
    render(<ProblemLine text="Verbinde eine KI in Einstellungen › KI, dann geht es." />);
    expect(screen.getByRole("alert").textContent).toBe("Verbinde eine KI in Einstellungen › KI, dann geht es.");
    fireEvent.click(screen.getByRole("button", { name: "Einstellungen › KI" }));
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("keeps a space between the text and the link after it", () => {
    render(
      <ProblemLine text="Couldn't reach the server. Check your settings.">
        <button type="button">Check the outgoing server settings</button>
      </ProblemLine>,
    );
    expect(screen.getByRole("alert").textContent).toBe("Couldn't reach the server. Check your settings. Check the outgoing server settings");
  });
});

describe("IconButton", () => {
  it("names itself by the label, tips the tip with the shortcut as Ctrl, and spins on request", () => {
    const { container, rerender } = render(
      <IconButton icon={Star} label="Star" tip="Star this" shortcut="mod+s" pressed={false} action={() => {}} />,
    );
    const button = screen.getByRole("button", { name: "Star" });
    expect(button.getAttribute("data-tip")).toBe("Star this");
    expect(button.getAttribute("data-tip-key")).toBe("Ctrl+S");
    expect(button.getAttribute("aria-pressed")).toBe("false");
    expect(container.querySelector(".spin")).toBeNull();
    rerender(<IconButton icon={Star} label="Star" small spinning />);
    expect(button.getAttribute("data-tip")).toBe("Star");
    expect(button.classList.contains("icon-btn-sm")).toBe(true);
    expect(container.querySelector(".spin.icon-s")).not.toBeNull();
    expect(container.querySelector("svg")?.getAttribute("stroke-width")).toBe("1.6");
  });
});

describe("Avatar", () => {
  afterEach(() => clearSenderPictures());

  it("shows initials when the picture request fails, and drops a picture that fails to load", async () => {
    setSenderPictureSource(() => Promise.reject(new Error("unknown command")));
    const { container } = render(<Avatar name="Jane Doe" address="jane@example.com" />);
    await act(async () => {});
    expect(container.textContent).toBe("JD");
    expect(container.querySelector("img")).toBeNull();

    clearSenderPictures();
    setSenderPictureSource(() => Promise.resolve({ picture: "data:image/png;base64,AAAA", kind: "person" }));
    await act(async () => clearSenderPictures());
    await waitFor(() => expect(container.querySelector("img.avatar-picture-person")).not.toBeNull());
    fireEvent.error(container.querySelector("img") as HTMLImageElement);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("JD");
  });
});

describe("SelectionBar", () => {
  const base = {
    inBin: false,
    inSpam: false,
    canGoToInbox: false,
    spam: () => {},
    action: () => {},
    move: () => {},
    clear: () => {},
  };
  const actionNames = () =>
    [...screen.getByRole("toolbar", { name: "Selected conversations actions" }).querySelectorAll("button")].map((b) => b.textContent);

  it("offers the actions in order for the flags", () => {
    render(<SelectionBar {...base} count={1} />);
    expect(screen.getByText("conversation selected")).toBeTruthy();
    expect(actionNames()).toEqual(["Archive", "Delete", "Spam", "Mark read", "Mark unread", "Star", "Move to"]);
    cleanup();
    render(<SelectionBar {...base} count={3} inBin inSpam canGoToInbox done={() => {}} />);
    expect(screen.getByText("conversations selected")).toBeTruthy();
    expect(actionNames()).toEqual(["Done", "Move to inbox", "Archive", "Delete for good", "Not spam", "Mark read", "Mark unread", "Star", "Move to"]);
    // Neither Ctrl+A nor Esc is bound in the window yet: the bar names no keys.
    expect(document.body.textContent).not.toMatch(/Ctrl\+|\besc\b/i);
  });

  it("asks before deleting for good, with the count inside one translated sentence", () => {
    chooseLanguageForTesting("de");
    const action = vi.fn();
    render(<SelectionBar {...base} count={4} inBin action={action} />);
    fireEvent.click(screen.getByRole("button", { name: "Endgültig löschen" }));
    const dialog = screen.getByRole("dialog", { name: "4 Unterhaltungen endgültig löschen?" });
    expect(document.activeElement?.textContent).toBe("Ja, endgültig löschen");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(dialog.isConnected).toBe(false);
    expect(action).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Endgültig löschen" }));
    fireEvent.click(screen.getByRole("button", { name: "Ja, endgültig löschen" }));
    expect(action).toHaveBeenCalledWith("delete_forever");
  });

  it("moves to a role target from the Move to menu when no folders are given", () => {
    const move = vi.fn();
    render(<SelectionBar {...base} count={2} move={move} />);
    fireEvent.click(screen.getByRole("button", { name: "Move to" }));
    const menu = screen.getByRole("menu", { name: "Move to folder" });
    expect([...menu.querySelectorAll("[role=menuitem]")].map((b) => b.textContent)).toEqual(["Inbox", "Archive", "Spam", "Trash"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Spam" }));
    expect(move).toHaveBeenCalledWith({ role: "junk" });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
