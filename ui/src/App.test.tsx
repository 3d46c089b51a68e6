import { render } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";

afterEach(() => vi.unstubAllGlobals());

describe("App", () => {
  it("mounts the panel view inside its settings, and the main root", async () => {
    vi.stubGlobal("fetch", async () => Response.json({}));
    const panel = render(<App panel={true} />);
    await new Promise((r) => setTimeout(r, 0));
    expect(panel.container.textContent).toContain("Velmio");
    panel.unmount();
    const main = render(<App panel={false} />);
    // Nothing shows before the core's first answer.
    expect(main.container.textContent).toBe("");
    main.unmount();
  });
});
