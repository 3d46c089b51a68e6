import { render, waitFor } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";

afterEach(() => vi.unstubAllGlobals());

describe("App", () => {
  it("mounts the panel view inside its settings, and the main root", async () => {
    vi.stubGlobal("fetch", async () => Response.json({}));
    const panel = render(<App panel={true} />);
    // In a browser with no mail account the panel asks the user to connect one (once its chunk
    // has come).
    await waitFor(() => expect(panel.container.textContent).toContain("Connect your email"), { timeout: 5_000 });
    panel.unmount();
    const main = render(<App panel={false} />);
    // Nothing shows before the core's first answer.
    expect(main.container.textContent).toBe("");
    main.unmount();
  });
});
