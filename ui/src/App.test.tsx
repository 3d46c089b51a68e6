import { render } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { App } from "./App";

describe("App", () => {
  it("mounts in both views", () => {
    for (const panel of [false, true]) {
      const { container, unmount } = render(<App panel={panel} />);
      expect(container.textContent).toContain("Velmio");
      unmount();
    }
  });
});
