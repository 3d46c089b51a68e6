import { describe, expect, it } from "vitest";
import { readFileAsDataUrl } from "./files";

describe("readFileAsDataUrl", () => {
  it("gives the file as a data URL", async () => {
    const file = new File(["hi"], "a.txt", { type: "text/plain" });
    await expect(readFileAsDataUrl(file)).resolves.toBe("data:text/plain;base64,aGk=");
  });

  it("fails with the sentence the screen shows", async () => {
    const broken = { size: 1, type: "text/plain" } as unknown as Blob;
    await expect(readFileAsDataUrl(broken)).rejects.toThrow("That file couldn't be read.");
  });
});
