import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore } from "../../test-support/testCore";

const bridge = await vi.hoisted(async () => (await import("../../test-support/testkit")).installFakeBridge());

import { TemplatesPage } from "./TemplatesPage";

afterEach(() => cleanup());

const B90 = "x".repeat(90);
const B91 = "y".repeat(91);

describe("the Templates page", () => {
  it("a body of 90 characters shows whole, one of 91 shows 90 and an ellipsis; Delete calls at once and reads again", async () => {
    let list = [
      { id: "a", name: "Alpha", body: B90 },
      { id: "b", name: "Beta", body: B91 },
    ];
    const core = fakeCore(bridge, {
      my_templates: () => list,
      delete_my_template: (args: Record<string, unknown>) => {
        list = list.filter((t) => t.id !== args["id"]);
        return { deleted: true };
      },
    });
    render(<TemplatesPage />);
    expect((await screen.findByText("Synced to your devices. Only you see them.")).tagName).toBe("P");
    const help = (name: string) => screen.getByText(name).closest(".settings-row")!.querySelector(".settings-row-help")!.textContent;
    expect(help("Alpha")).toBe(B90);
    expect(help("Beta")).toBe(`${"y".repeat(90)}…`);

    fireEvent.click(screen.getByRole("button", { name: "Delete template Beta" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(screen.queryByText("Beta")).toBeNull());
    expect(core.calls("delete_my_template")).toEqual([{ cmd: "delete_my_template", args: { id: "b" } }]);
  });

  it("an empty list says so once it is read", async () => {
    fakeCore(bridge, { my_templates: [] });
    render(<TemplatesPage />);
    await screen.findByText("No templates yet");
    expect(screen.getByText("Save a reply you send often.")).toBeTruthy();
  });

  it("a failed read shows its problem only while no editor is open", async () => {
    fakeCore(bridge, {
      my_templates: () => {
        throw { code: "store", message: "Couldn't read your templates." };
      },
    });
    render(<TemplatesPage />);
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't read your templates.");
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't read your templates.");
  });

  it("the editor: save stays off for a blank name or body, a refusal shows in the dialog, a save closes it and reads again", async () => {
    let list: { id: string; name: string; body: string }[] = [{ id: "a", name: "Thanks", body: "Thank you!" }];
    const saves: unknown[] = [];
    fakeCore(bridge, {
      my_templates: () => list,
      save_my_template: (args: Record<string, unknown>) => {
        saves.push(args);
        if (saves.length === 1) throw { code: "invalid", message: "Write what it should say first." };
        list = [{ id: "a", name: String(args["name"]), body: String(args["body"]) }];
        return { id: "a" };
      },
    });
    render(<TemplatesPage />);
    fireEvent.click(await screen.findByRole("button", { name: "New template" }));
    let dialog = screen.getByRole("dialog", { name: "New template" });
    const name = within(dialog).getByRole("textbox", { name: "Template name" });
    expect(document.activeElement).toBe(name);
    const add = within(dialog).getByRole("button", { name: "Add template" }) as HTMLButtonElement;
    fireEvent.input(name, { target: { value: "   " } });
    fireEvent.input(within(dialog).getByRole("textbox", { name: "Template words" }), { target: { value: "Hello" } });
    expect(add.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));

    fireEvent.click(screen.getByRole("button", { name: "Edit template Thanks" }));
    dialog = screen.getByRole("dialog", { name: "Edit template" });
    const save = within(dialog).getByRole("button", { name: "Save changes" });
    fireEvent.click(save);
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Write what it should say first.");
    fireEvent.input(within(dialog).getByRole("textbox", { name: "Template name" }), { target: { value: "Thanks a lot" } });
    fireEvent.click(save);
    await screen.findByText("Thanks a lot");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(saves).toEqual([
      { id: "a", name: "Thanks", body: "Thank you!" },
      { id: "a", name: "Thanks a lot", body: "Thank you!" },
    ]);
  });

  it("a new template is saved without an id", async () => {
    const core = fakeCore(bridge, { my_templates: [], save_my_template: { id: "n" } });
    render(<TemplatesPage />);
    fireEvent.click(await screen.findByRole("button", { name: "New template" }));
    fireEvent.input(screen.getByRole("textbox", { name: "Template name" }), { target: { value: "Hi" } });
    fireEvent.input(screen.getByRole("textbox", { name: "Template words" }), { target: { value: "Hello there" } });
    fireEvent.click(screen.getByRole("button", { name: "Add template" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.calls("save_my_template")[0]!.args).toEqual({ id: null, name: "Hi", body: "Hello there" });
  });
});
