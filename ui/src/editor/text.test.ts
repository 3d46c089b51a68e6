import { describe, expect, it } from "vitest";
import { hasRichMarks, textToHtml } from "./text";
import { isAllowedLink, linkAddressFor } from "./links";

describe("textToHtml", () => {
  it("turns hyphen and number lines into lists between paragraphs", () => {
    const text = "Hi Sam,\n- the venue\n- the date\n1. book the room\nThanks";
    expect(textToHtml(text)).toBe(
      "<p>Hi Sam,</p><ul><li><p>the venue</p></li><li><p>the date</p></li></ul>" +
        "<ol><li><p>book the room</p></li></ol><p>Thanks</p>",
    );
  });

  it.each([
    ["an empty line is an empty paragraph", "a\n\nb", "<p>a</p><p></p><p>b</p>"],
    ["other bullet marks and indentation", "  * one\n• two", "<ul><li><p>one</p></li><li><p>two</p></li></ul>"],
    ["numbers with a parenthesis", "2) two\n3. three", "<ol><li><p>two</p></li><li><p>three</p></li></ol>"],
    ["a mark without a space is no item", "-x\n1.5 litres", "<p>-x</p><p>1.5 litres</p>"],
    ["a list closed by a paragraph opens again", "- a\nb\n- c", "<ul><li><p>a</p></li></ul><p>b</p><ul><li><p>c</p></li></ul>"],
    ["Windows line breaks", "a\r\nb", "<p>a</p><p>b</p>"],
  ])("%s", (_, text, html) => {
    expect(textToHtml(text)).toBe(html);
  });

  it.each([
    ["bold", "a **big** day", "<p>a <strong>big</strong> day</p>"],
    ["italic", "an *odd* one", "<p>an <em>odd</em> one</p>"],
    ["bold then italic in one line", "**Note:** *soon*", "<p><strong>Note:</strong> <em>soon</em></p>"],
    ["the shortest run wins", "*a* and *b*", "<p><em>a</em> and <em>b</em></p>"],
    ["spaced asterisks are no marks", "2 * 3 * 4 = 24", "<p>2 * 3 * 4 = 24</p>"],
    ["a mark inside a word is no mark", "snake_*case*_x a*b*c", "<p>snake_*case*_x a*b*c</p>"],
    ["a mark before a space does not close", "*a * b*", "<p><em>a * b</em></p>"],
    ["<, > and & escaped", "if a<b && c>d <script>", "<p>if a&lt;b &amp;&amp; c&gt;d &lt;script&gt;</p>"],
    ["escaped inside items and marks", "- **<b>**", "<ul><li><p><strong>&lt;b&gt;</strong></p></li></ul>"],
  ])("%s", (_, text, html) => {
    expect(textToHtml(text)).toBe(html);
  });
});

describe("hasRichMarks", () => {
  it.each([
    ["plain text", "Thanks, see you", false],
    ["spaced asterisks", "3 * 4", false],
    ["bold", "**yes**", true],
    ["italic", "*yes*", true],
    ["a list item", "- one", true],
    ["a numbered item", "1. one", true],
  ])("%s: %s", (_, text, rich) => {
    expect(hasRichMarks(text)).toBe(rich);
  });
});

describe("link addresses", () => {
  it.each([
    ["an address with @ becomes a mail link", "jane@example.com", "mailto:jane@example.com"],
    ["a bare web address becomes a secure one", "example.com/path", "https://example.com/path"],
    ["mailto in any case is kept", "MAILTO:jane@example.com", "MAILTO:jane@example.com"],
    ["http is kept", "http://example.com", "http://example.com"],
    ["https is kept, blanks trimmed", "  Https://example.com  ", "Https://example.com"],
    ["another scheme is made a web address", "javascript:alert(1)", "https://javascript:alert(1)"],
    ["blank removes the link", "   ", null],
  ])("%s", (_, typed, href) => {
    expect(linkAddressFor(typed)).toBe(href);
  });

  it.each([
    ["https://example.com", true],
    ["HTTP://example.com", true],
    ["mailto:a@b.c", true],
    ["javascript:alert(1)", false],
    [" java\tscript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["ftp://example.com", false],
    ["/relative", false],
    ["", false],
  ])("%s allowed: %s", (href, allowed) => {
    expect(isAllowedLink(href)).toBe(allowed);
  });
});
