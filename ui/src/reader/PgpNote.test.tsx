import { cleanup, render, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import type { PgpInfo } from "../generated/records";
import { makeBody, makeMessage } from "../test-support/records";
import { MessageCard } from "./MessageCard";

let fetched: unknown = {};
beforeEach(() => {
  bridge.invoked.length = 0;
  bridge.answer = (cmd, args) => {
    if (cmd !== "call") return null;
    return (args as { cmd: string }).cmd === "fetch_body" ? fetched : {};
  };
});
afterEach(cleanup);

const state = (fields: Partial<PgpInfo>): PgpInfo => ({
  encrypted: false,
  signed: false,
  verified: false,
  signer: null,
  problem: null,
  ...fields,
});

const checks = "Their key isn't known here, or the email was changed after it was signed.";
const earlier = "Their key came with an earlier email from them. To confirm it, add their key yourself in Settings.";

describe("PgpNote", () => {
  it.each([
    ["verified with a signer", state({ signed: true, verified: true, signer: "a@x.test" }), "Signed by a@x.test, and the signature checks out", false, null],
    ["verified", state({ signed: true, verified: true }), "Signed, and the signature checks out", false, null],
    ["unconfirmed", state({ signed: true, signer: "a@x.test", signer_unconfirmed: true }), "Signed with a key from their earlier email, not confirmed", false, earlier],
    ["unchecked", state({ signed: true }), "Signed, but the signature couldn't be checked", true, checks],
    ["encrypted", state({ encrypted: true }), "Encrypted: only you could read this", false, null],
    ["encrypted and signed", state({ encrypted: true, signed: true, verified: true, signer: "a@x.test" }),
      "Encrypted: only you could read this · Signed by a@x.test, and the signature checks out", false, null],
    ["a problem alone", state({ encrypted: true, signed: true, problem: "This email is encrypted, but not to your key." }),
      "This email is encrypted, but not to your key.", true, null],
  ])("%s", async (_name, pgp, text, bad, tip) => {
    fetched = makeBody({ text: "words", pgp });
    const { container } = render(<MessageCard message={makeMessage({ id: 1, body: null })} startOpen={true} />);
    await waitFor(() => expect(container.querySelector('[data-note="pgp"]')).not.toBeNull());
    const note = container.querySelector('[data-note="pgp"]')!;
    expect(note.textContent).toBe(text);
    expect(note.getAttribute("data-bad")).toBe(bad ? "true" : null);
    expect(note.getAttribute("data-tip")).toBe(tip);
  });

  it("is absent without an OpenPGP state", async () => {
    fetched = makeBody({ text: "words" });
    const { container } = render(<MessageCard message={makeMessage({ id: 1, body: null })} startOpen={true} />);
    await waitFor(() => expect(container.textContent).toContain("words"));
    expect(container.querySelector('[data-note="pgp"]')).toBeNull();
  });
});
