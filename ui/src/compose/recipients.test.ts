import { describe, expect, it } from "vitest";
import { endsInsideRecipient, isPlausibleAddress, parseRecipient, recipientsIn, splitRecipientText, withNewRecipients } from "./recipients";

describe("parseRecipient", () => {
  it.each([
    ["a bare address", "jane@example.com", { name: "", address: "jane@example.com" }],
    ["blanks around", "  jane@example.com \n", { name: "", address: "jane@example.com" }],
    ["double quotes at the ends", '"jane@example.com"', { name: "", address: "jane@example.com" }],
    ["single quotes at the ends", "'jane@example.com'", { name: "", address: "jane@example.com" }],
    ["a name and an address", "Jane Doe <jane@example.com>", { name: "Jane Doe", address: "jane@example.com" }],
    ["blanks inside the brackets", "Jane < jane@example.com >", { name: "Jane", address: "jane@example.com" }],
    ["a quoted name keeps its comma", '"Doe, Jane" <jane@example.com>', { name: "Doe, Jane", address: "jane@example.com" }],
    ["a whole quoted name and address", "'Jane <jane@example.com>'", { name: "Jane", address: "jane@example.com" }],
    ["an address in brackets alone", "<jane@example.com>", { name: "", address: "jane@example.com" }],
    ["a name with an address lacking a domain", "Jane <jane>", { name: "Jane", address: "jane" }],
  ])("%s", (_, text, recipient) => {
    expect(parseRecipient(text)).toEqual(recipient);
  });

  it.each(["", "   ", '""', "'"])("%j gives nothing", (text) => {
    expect(parseRecipient(text)).toBeNull();
  });
});

describe("splitting typed text", () => {
  it.each([
    ["commas, semicolons and line breaks", "a@x.io, b@x.io;c@x.io\nd@x.io", ["a@x.io", " b@x.io", "c@x.io", "d@x.io"]],
    ["a comma inside double quotes", '"Doe, Jane" <jane@x.io>, b@x.io', ['"Doe, Jane" <jane@x.io>', " b@x.io"]],
    ["a separator inside angle brackets", "Odd <a;b@x.io>; c@x.io", ["Odd <a;b@x.io>", " c@x.io"]],
    ["quotes that do not pair up split everywhere", '"Doe, Jane <jane@x.io>; b@x.io', ['"Doe', " Jane <jane@x.io>", " b@x.io"]],
  ])("%s", (_, text, pieces) => {
    expect(splitRecipientText(text)).toEqual(pieces);
  });

  it.each([
    ['"Doe', true],
    ['"Doe, Jane" ', false],
    ["Jane <jane", true],
    ["Jane <jane@x.io>", false],
    ["a@x.io", false],
  ])("%j ends inside a recipient: %s", (text, inside) => {
    expect(endsInsideRecipient(text)).toBe(inside);
  });

  it("gives every recipient the pieces hold, blanks left out", () => {
    expect(recipientsIn('"Doe, Jane" <jane@x.io>;; b@x.io,\n')).toEqual([
      { name: "Doe, Jane", address: "jane@x.io" },
      { name: "", address: "b@x.io" },
    ]);
    expect(recipientsIn('"Doe, Jane <jane@x.io>')).toEqual([
      { name: "", address: "Doe" },
      { name: "Jane", address: "jane@x.io" },
    ]);
  });

  it("adds only addresses new to the field and to the batch, without case", () => {
    const list = [{ name: "", address: "Ann@x.io" }];
    const added = [
      { name: "A", address: "ann@X.io" },
      { name: "", address: "bo@x.io" },
      { name: "Bo", address: "BO@x.io" },
    ];
    expect(withNewRecipients(list, added)).toEqual([list[0], { name: "", address: "bo@x.io" }]);
  });
});

describe("isPlausibleAddress", () => {
  it.each([
    ["jane@example.com", true],
    ["j.doe+tag@mail.example.co.uk", true],
    ["jane", false],
    ["jane@example", false],
    ["@example.com", false],
    ["jane@.com", false],
    ["jane@example.", false],
    ["ja ne@example.com", false],
    ["jane@@example.com", false],
    ["jane@ex@ample.com", false],
    ["", false],
  ])("%j: %s", (address, plausible) => {
    expect(isPlausibleAddress({ address })).toBe(plausible);
  });
});
