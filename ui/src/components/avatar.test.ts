import { afterEach, describe, expect, it, vi } from "vitest";
import {
  accountHue,
  avatarHue,
  avatarInitials,
  clearSenderPictures,
  onSenderPicturesCleared,
  senderPicture,
  setSenderPictureSource,
} from "./avatar";

describe("avatarInitials", () => {
  it.each([
    ["Jane Doe <jane.doe@example.com>", "JD"],
    ["jane.doe@example.com", "J"],
    ['"Ann"', "A"],
    ["'ann'", "A"],
    ["", "?"],
    ["  <x@y.z> ", "?"],
    ["van der Berg", "VB"],
    ["mary-kate o_neil", "MN"],
    ["émile", "É"],
    // Initials are letters: marks and digits around or between words never stand as one.
    ["(unknown sender)", "US"],
    ["[bot] 42 news", "BN"],
    ["#1 ?", "?"],
  ])("%j -> %s", (input, want) => {
    expect(avatarInitials(input)).toBe(want);
  });
});

describe("avatarHue", () => {
  it("is 0 for an empty text and stable for a name", () => {
    expect(avatarHue("")).toBe(0);
    expect(avatarHue("jane doe")).toBe(avatarHue("jane doe"));
    // (0*31 + 97) = 97; (97*31 + 98) % 360 = 3105 % 360 = 225
    expect(avatarHue("ab")).toBe(225);
  });

  it("counts a character outside the basic plane by its first UTF-16 unit", () => {
    expect(avatarHue("😀")).toBe(0xd83d % 360);
  });

  it("gives an account its chosen colour, else the hue of its lower-case address", () => {
    expect(accountHue({ email: "A@B.C", prefs: { color: 42 } })).toBe(42);
    expect(accountHue({ email: "A@B.C", prefs: {} })).toBe(avatarHue("a@b.c"));
  });
});

describe("sender-picture cache", () => {
  afterEach(() => {
    clearSenderPictures();
    setSenderPictureSource(() => Promise.reject(new Error("none")));
  });

  it("asks once per address, keeps a failure as no picture, and asks again after clearing", async () => {
    const ask = vi.fn((address: string) =>
      address.startsWith("bad") ? Promise.reject(new Error("no")) : Promise.resolve({ picture: `data:${address}`, kind: "logo" as const }),
    );
    setSenderPictureSource(ask);
    const cleared = vi.fn();
    const stop = onSenderPicturesCleared(cleared);

    expect(await senderPicture("Shop@Example.com")).toEqual({ picture: "data:shop@example.com", kind: "logo" });
    await senderPicture("shop@example.com");
    expect(await senderPicture("bad@example.com")).toEqual({ picture: null, kind: "person" });
    await senderPicture("bad@example.com");
    expect(ask).toHaveBeenCalledTimes(2);

    clearSenderPictures();
    expect(cleared).toHaveBeenCalledTimes(1);
    await senderPicture("shop@example.com");
    expect(ask).toHaveBeenCalledTimes(3);
    stop();
  });
});
