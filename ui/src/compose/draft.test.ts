import { describe, expect, it } from "vitest";
import { makeAccount } from "../test-support/records";
import { isEmptyNewMessage, mentionsAttachment, signatureFor, swapSignature } from "./draft";

describe("attachment words", () => {
  it.each([
    ["Please find the report attached.", true],
    ["ATTACHMENT below", true],
    ["Ci-joint le contrat", true],
    ["Voir les pièces jointes", true],
    ["voir piece jointe", true],
    ["Te mando el adjunto", true],
    ["Anbei die Rechnung", true],
    ["Die Zahlen im Anhang", true],
    ["Zie de offerte in bijlage", true],
    ["In allegato il file", true],
    ["Please see the file from Tuesday", true],
    ["This box is attachable to the wall", false],
    ["We reattached nothing", false],
    ["Just saying hello", false],
  ])("%s -> %s", (text, found) => {
    expect(mentionsAttachment("", text)).toBe(found);
  });

  it("reads the subject too", () => {
    expect(mentionsAttachment("Invoice attached", "")).toBe(true);
  });
});

describe("isEmptyNewMessage", () => {
  const empty = { mode: "new", to: [], cc: [], bcc: [], subject: " ", text: "\n", attachments: [] };
  it.each([
    [{}, true],
    [{ mode: "reply" }, false],
    [{ subject: "Hi" }, false],
    [{ text: "x" }, false],
    [{ bcc: [{ name: "", address: "a@b.co" }] }, false],
    [{ attachments: [{ id: "1", name: "a", mime: "x", size: 1 }] }, false],
  ])("%o -> %s", (change, result) => {
    expect(isEmptyNewMessage({ ...empty, ...change })).toBe(result);
  });
});

describe("signatures", () => {
  it("makes a plain signature one escaped paragraph per line, and a blank one nothing", () => {
    const plain = makeAccount({ id: 1, email: "a@x.io", signature: "Ann & Co\n\n<b>x" });
    expect(signatureFor(plain, "new")).toBe("<p>Ann &amp; Co</p><p></p><p>&lt;b>x</p>");
    expect(signatureFor(makeAccount({ id: 2, email: "b@x.io", signature: "  " }), "new")).toBe("");
  });

  it("picks the reply or new signature by mode, or nothing without that id", () => {
    const prefs = {
      signatures: [
        { id: "n", name: "New", html: "<p>new</p>" },
        { id: "r", name: "Reply", html: "<p>reply</p>" },
      ],
      signature_new: "n",
      signature_reply: "r",
    };
    const account = makeAccount({ id: 1, email: "a@x.io", signature: "ignored", prefs });
    expect(signatureFor(account, "reply_all")).toBe("<p>reply</p>");
    expect(signatureFor(account, "forward")).toBe("<p>new</p>");
    expect(signatureFor(makeAccount({ id: 1, email: "a@x.io", prefs: { ...prefs, signature_new: "gone" } }), "new")).toBe("");
  });

  it.each([
    ["the old signature at the end is replaced", "<p>Hello</p><p>--</p><p>Ann   Lee</p>", "<p>--</p><p>Ann Lee</p>", "<p>Bo</p>", "<p>Hello</p><p>Bo</p>"],
    ["an edited old signature leaves the body alone", "<p>Hello</p><p>-- Ann L.</p>", "<p>-- Ann Lee</p>", "<p>Bo</p>", null],
    ["an empty old signature and an empty body make two empty paragraphs first", "<p></p>", "", "<p>Bo</p>", "<p></p><p></p><p>Bo</p>"],
    ["an empty old signature follows the text", "<p>Hi</p>", "", "<p>Bo</p>", "<p>Hi</p><p>Bo</p>"],
    ["no signature either side changes nothing", "<p>Hi</p>", "", "", null],
    ["an old signature removed for none", "<p>Hi</p><p>Ann</p>", "<p>Ann</p>", "", "<p>Hi</p>"],
  ])("%s", (_name, body, oldSig, newSig, result) => {
    expect(swapSignature(body, oldSig, newSig)).toBe(result);
  });
});
