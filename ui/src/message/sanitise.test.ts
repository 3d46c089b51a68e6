import { afterEach, describe, expect, it } from "vitest";
import { decideDark, isPlainDesign } from "./design";
import { cacheHeight, cachedCount, cachedHeight } from "./heights";
import { cutQuotedText, plainHasQuotedPart, plainTextPieces } from "./plain";
import {
  markKeyFacts, messageFacts, messageFramePolicy, parseMessage, readingZoom, sanitiseMessage, setImageRewriter, setReadingSize,
} from "./sanitise";
import { isTrackingUrl, stripTrackingParams, trackerCompanies, trackerCompany, trackingPixelCompany } from "./trackers";

const rewrite = (a: string) => "zibboimage://localhost/" + encodeURIComponent(a);
const body = (html: string) => new DOMParser().parseFromString(html, "text/html");

afterEach(() => {
  setImageRewriter(null);
  setReadingSize("normal");
});

describe("sanitiseMessage", () => {
  it("removes active elements and every on* attribute", () => {
    const { html } = sanitiseMessage(
      `<head><meta http-equiv="refresh" content="0;url=http://evil.test/"><base href="http://evil.test/"><link rel=stylesheet href="http://evil.test/a.css"></head>
       <body onload="x()"><script>alert(1)</script><iframe src="http://evil.test/"></iframe><frameset></frameset><object data="x"></object>
       <embed src="x"><applet></applet><form action="http://evil.test/"><input name=a></form>
       <img src="data:image/png;base64,AA" ONERROR="fetch('http://evil.test/')" width=50 height=50><div OnMouseOver="x()">kept</div></body>`,
    );
    const doc = body(html);
    for (const tag of ["script", "iframe", "frame", "frameset", "object", "embed", "applet", "base", "link", "form", "input"]) {
      expect(doc.querySelector(tag), tag).toBeNull();
    }
    // Only our own two meta elements remain.
    expect([...doc.querySelectorAll("meta")].map((m) => m.getAttribute("charset") ?? m.getAttribute("http-equiv"))).toEqual([
      "utf-8",
      "Content-Security-Policy",
    ]);
    expect(html).not.toMatch(/\son\w+=/i);
    expect(html).not.toContain("evil.test");
    expect(doc.querySelector("div")!.textContent).toBe("kept");
    expect(html.startsWith("<!doctype html><html>")).toBe(true);
  });

  it("keeps mailto links, cleans web links and takes the address from any other scheme", () => {
    const { html } = sanitiseMessage(
      `<a id=m href="mailto:a@b.test?subject=utm_source">m</a><a id=w href="https://shop.test/p?utm_source=x&UTM_Medium=y&id=7" target=_self>w</a>
       <a id=j href="javascript:alert(1)" target=_blank>j</a><a id=f href="ftp://files.test/x">f</a><area id=r href=" JavaScript:x">`,
    );
    const doc = body(html);
    expect(doc.getElementById("m")!.getAttribute("href")).toBe("mailto:a@b.test?subject=utm_source");
    const web = doc.getElementById("w")!;
    expect(web.getAttribute("href")).toBe("https://shop.test/p?id=7");
    expect(web.getAttribute("target")).toBe("_blank");
    expect(web.getAttribute("rel")).toBe("noopener noreferrer");
    for (const id of ["j", "f", "r"]) {
      expect(doc.getElementById(id)!.hasAttribute("href"), id).toBe(false);
      expect(doc.getElementById(id)!.hasAttribute("target"), id).toBe(false);
    }
  });

  it("cleans SVG links whether their address is in href or xlink:href", () => {
    const { html } = sanitiseMessage(
      `<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a id=x xlink:href="https://shop.test/p?utm_source=x&id=7" target="_top"><text>x</text></a>
       <a id=h href="https://shop.test/q?fbclid=1" target="_top"><text>h</text></a>
       <a id=j xlink:href="javascript:alert(1)" target="_top"><text>j</text></a></svg>`,
    );
    const doc = body(html);
    const x = doc.getElementById("x")!;
    expect(x.getAttribute("xlink:href")).toBe("https://shop.test/p?id=7");
    expect(x.getAttribute("target")).toBe("_blank");
    const h = doc.getElementById("h")!;
    expect(h.getAttribute("href")).toBe("https://shop.test/q");
    expect(h.getAttribute("target")).toBe("_blank");
    const j = doc.getElementById("j")!;
    expect(j.hasAttribute("xlink:href")).toBe(false);
    expect(j.hasAttribute("target")).toBe(false);
  });

  it("removes tracking pixels and tracking addresses whether or not pictures are shown", () => {
    setImageRewriter(rewrite);
    const mail = `<img id=a src="https://cdn.unknown.test/1.gif" width=1 height=1>
      <img id=b src="https://news.list-manage.com/track/open.php?u=1" width=600 height=200>
      <img id=c src="https://news.list-manage.com/logo.png" width=600 height=200>
      <img id=d src="https://x.test/a.png" srcset="https://u.sendgrid.net/wf/open?x 2x, https://x.test/b.png 3x">
      <td id=e background="https://t.hubspotemail.net/pixel.gif" style="background:url('https://t.hubspotemail.net/open.gif')">`;
    for (const showImages of [false, true]) {
      const doc = body(sanitiseMessage(mail, { showImages }).html);
      expect(doc.getElementById("a")).toBeNull();
      expect(doc.getElementById("b")).toBeNull();
      expect(doc.getElementById("c")).not.toBeNull();
      if (!showImages) expect(doc.getElementById("d")!.getAttribute("srcset")).toBe("https://x.test/b.png 3x");
      else expect(doc.getElementById("d")!.hasAttribute("srcset")).toBe(false);
      expect(doc.getElementById("e")?.getAttribute("background") ?? null).toBeNull();
      expect(sanitiseMessage(mail, { showImages }).html).not.toContain("open.gif");
    }
  });

  it("rewrites remote pictures through the scheme, but not protocol-relative ones", () => {
    setImageRewriter(rewrite);
    const mail = `<img id=a src="https://pics.test/a.png"><img id=b src="//pics.test/b.png"><img id=c src="data:image/gif;base64,R0">
      <div id=d background="http://pics.test/bg.png" style="background-image: url(https://pics.test/s.png)"></div>
      <style>.x { background: url('http://pics.test/t.png') }</style>`;
    const shown = body(sanitiseMessage(mail, { showImages: true }).html);
    expect(shown.getElementById("a")!.getAttribute("src")).toBe(rewrite("https://pics.test/a.png"));
    expect(shown.getElementById("b")!.getAttribute("src")).toBe("//pics.test/b.png");
    expect(shown.getElementById("c")!.getAttribute("src")).toBe("data:image/gif;base64,R0");
    expect(shown.getElementById("d")!.getAttribute("background")).toBe(rewrite("http://pics.test/bg.png"));
    expect(shown.getElementById("d")!.getAttribute("style")).toContain(`url("${rewrite("https://pics.test/s.png")}")`);
    expect(shown.querySelector("body style")!.textContent).toContain(`url("${rewrite("http://pics.test/t.png")}")`);
    const held = body(sanitiseMessage(mail, { showImages: false }).html);
    expect(held.getElementById("a")!.getAttribute("src")).toBe("https://pics.test/a.png");
    expect(messageFacts(mail).hasRemoteImages).toBe(true);
    expect(messageFacts(`<img src="//pics.test/b.png">`).hasRemoteImages).toBe(true);
    expect(messageFacts(`<img src="data:image/gif;base64,R0">`).hasRemoteImages).toBe(false);
  });

  it("puts charset, policy and one style first in the head, with zoom, dark style and hide rule", () => {
    setReadingSize("large");
    const { html, dark } = sanitiseMessage("<head><title>t</title></head><p>Hello</p>", { dark: true, hideQuoted: true });
    expect(dark).toBe(true);
    const head = body(html).head;
    expect([...head.children].map((e) => e.tagName)).toEqual(["META", "META", "STYLE", "TITLE"]);
    expect(head.children[1]!.getAttribute("content")).toBe(messageFramePolicy(false));
    const css = head.children[2]!.textContent!;
    expect(css).toContain("html { zoom: 1.1; }");
    expect(css).toContain("#eeeef0 !important");
    expect(css.trimEnd().endsWith(".gmail_quote, blockquote[type='cite'], .yahoo_quoted, .moz-cite-prefix, #appendonsend ~ *, #divRplyFwdMsg, #divRplyFwdMsg ~ * { display: none !important; }")).toBe(true);
    const light = sanitiseMessage("<p>Hello</p>", { dark: false }).html;
    expect(light).not.toContain("#eeeef0");
    expect(light).not.toContain("display: none !important");
  });

  it("keeps the mail's light design: no dark media rules, body colours, picture proportions", () => {
    const doc = body(
      sanitiseMessage(`<style>@media (prefers-color-scheme :  dark) { p { color: red } }</style><body bgcolor="#fafafa" text="#333">
        <img id=a src="data:," width=300 height=100><img id=b src="data:," width=300 height=100 style="height: 50px">`).html,
    );
    expect(doc.querySelectorAll("style")[1]!.textContent).toContain("prefers-color-scheme: never");
    expect(doc.body.style.backgroundColor).toBe("rgb(250, 250, 250)");
    expect(doc.body.style.color).toBe("rgb(51, 51, 51)");
    expect(doc.getElementById("a")!.getAttribute("style")).toContain("aspect-ratio: 300 / 100");
    expect(doc.getElementById("b")!.getAttribute("style")).not.toContain("aspect-ratio");
  });

  it("highlights the find text in text nodes only", () => {
    const doc = body(sanitiseMessage(`<title>Invoice</title><p>The INVOICE and the <b>invoice</b></p><style>.invoice{}</style>`, { highlight: "  Invoice " }).html);
    expect([...doc.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["INVOICE", "invoice"]);
    expect(doc.querySelector("title")!.textContent).toBe("Invoice");
  });
});

describe("messageFramePolicy", () => {
  it("blocks remote loads unless pictures are shown, and then only through the scheme in the app", () => {
    const tail = "; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'";
    expect(messageFramePolicy(false)).toBe("default-src 'none'; img-src data:" + tail);
    expect(messageFramePolicy(true)).toBe("default-src 'none'; img-src data: https: http:" + tail);
    setImageRewriter(rewrite);
    expect(messageFramePolicy(true)).toBe("default-src 'none'; img-src data: zibboimage:" + tail);
    expect(messageFramePolicy(false)).toBe("default-src 'none'; img-src data:" + tail);
  });
});

describe("tracking", () => {
  it("strips the listed parameters and every utm_ name, counting repeats", () => {
    const cases: [string, string, number][] = [
      ["https://shop.test/p?utm_source=a&UTM_Medium=b&id=7", "https://shop.test/p?id=7", 2],
      ["https://shop.test/p?fbclid=1&fbclid=2&GCLID=3&mc_eid=4&_hsenc=5&__s=6&spm=7&q=ok", "https://shop.test/p?q=ok", 7],
      ["https://shop.test/p?id=7&utm=kept", "https://shop.test/p?id=7&utm=kept", 0],
      ["ftp://shop.test/p?utm_source=a", "ftp://shop.test/p?utm_source=a", 0],
      ["http://[bad/p?utm_source=a", "http://[bad/p?utm_source=a", 0],
    ];
    for (const [input, address, removed] of cases) expect(stripTrackingParams(input), input).toEqual({ address, removed });
  });

  it("has 64 rows for the 36 companies in their order, LinkedIn with its path", () => {
    expect(trackerCompanies).toHaveLength(64);
    const order = [...new Set(trackerCompanies.map((r) => r.company))];
    expect(order).toEqual([
      "Mailchimp", "SendGrid", "HubSpot", "Mailgun", "Mandrill", "Constant Contact", "Klaviyo", "Customer.io", "Intercom",
      "ConvertKit", "ActiveCampaign", "MailerLite", "Campaign Monitor", "SparkPost", "Postmark", "Amazon SES", "Salesforce",
      "Marketo", "Oracle Eloqua", "Bluecore", "Iterable", "Braze", "Mixmax", "Mailtrack", "Streak", "Yesware", "Superhuman",
      "Notify", "Boomerang", "Brevo", "Omnisend", "Drip", "Litmus", "Google", "Facebook", "LinkedIn",
    ]);
    const count = (c: string) => trackerCompanies.filter((r) => r.company === c).length;
    expect([count("Mailchimp"), count("HubSpot"), count("Klaviyo"), count("Salesforce")]).toEqual([4, 3, 3, 4]);
    expect(trackerCompanies.filter((r) => r.domain.includes("/"))).toEqual([{ domain: "linkedin.com/emimp", company: "LinkedIn" }]);
  });

  it("matches hosts and parents, the path row as a prefix, and only remote addresses", () => {
    const cases: [string, string | null][] = [
      ["https://us1.list-manage.com/track/open.php", "Mailchimp"],
      ["//u123.ct.sendgrid.net/wf/open", "SendGrid"],
      ["HTTPS://List-Manage.COM/x", "Mailchimp"],
      ["https://notlist-manage.com/x", null],
      ["https://www.linkedin.com/emimp/abc.gif", "LinkedIn"],
      ["https://linkedin.com/emimp/abc.gif", "LinkedIn"],
      ["https://www.linkedin.com/in/someone", null],
      ["mailto:a@list-manage.com", null],
      ["list-manage.com/open", null],
    ];
    for (const [address, company] of cases) expect(trackerCompany(address), address).toBe(company);
    expect(isTrackingUrl("https://u.sendgrid.net/wf/open?x")).toBe(true);
    expect(isTrackingUrl("https://u.sendgrid.net/logo.png")).toBe(false);
    expect(isTrackingUrl("https://pixel.unknown.test/open")).toBe(false);
  });

  it("names the tracker of an image", () => {
    const img = (attrs: string) => body(`<img ${attrs}>`).querySelector("img")!;
    const cases: [string, string | null][] = [
      [`src="https://cdn.unknown.test/1.gif" width=1 height=1`, "an unknown company"],
      [`src="https://cdn.unknown.test/1.gif" style="border:0;height:0px"`, "an unknown company"],
      [`src="https://cdn.unknown.test/1.gif" style="display : none"`, "an unknown company"],
      [`src="https://cdn.unknown.test/1.gif" style="width:10px"`, null],
      [`src="https://cdn.unknown.test/1.gif" width=3 height=1`, null],
      [`src="https://cdn.unknown.test/1.gif"`, null],
      [`src="https://news.list-manage.com/track/open.php" width=600 height=300`, "Mailchimp"],
      [`src="https://news.list-manage.com/banner.png" width=600 height=300`, null],
      [`src="https://news.list-manage.com/banner.png" width=1 height=1`, "Mailchimp"],
      [`src="data:image/gif;base64,R0" width=1 height=1`, null],
      [`src="/local.gif" width=1 height=1`, null],
    ];
    for (const [attrs, company] of cases) expect(trackingPixelCompany(img(attrs)), attrs).toBe(company);
  });

  it("reports the card's facts on the raw HTML", () => {
    const facts = messageFacts(`<img src="https://news.list-manage.com/track/open.php"><img src="https://x.test/1.gif" width=1 height=1>
      <img src="https://list-manage.com/p.gif" width=0 height=0><a href="https://a.test/?utm_source=x">a</a><a href="https://a.test/?id=1">b</a>
      <map><area href="http://a.test/?fbclid=1"></map><a href="mailto:x@y.test?utm_source=z">m</a><p>Plenty of text here.</p>`);
    expect(facts.trackers).toEqual(["Mailchimp", "an unknown company"]);
    expect(facts.linksCleaned).toBe(2);
    expect(facts.hasQuotedPart).toBe(false);
  });
});

describe("quoted parts", () => {
  it("finds replies by class and by an 'On … wrote:' line before a blockquote", () => {
    const cases: [string, boolean][] = [
      [`<p>My answer is yes.</p><div class="gmail_quote">old</div>`, true],
      [`<p>My answer is yes.</p><p>On Mon, 3 Jan 2026, Ann wrote: </p><blockquote>old</blockquote>`, true],
      [`<p>My answer is yes.</p><p>Ann wrote:</p><blockquote>old</blockquote>`, false],
      [`<div class="gmail_quote">only the quote, nothing else</div>`, false],
      [`<img src="data:,"><blockquote type="cite">old</blockquote>`, true],
      [`<div id="appendonsend"></div><p>My answer is yes.</p>`, false],
      [`<p>My answer is yes.</p><div id="appendonsend"></div><p>old</p>`, true],
    ];
    for (const [html, quoted] of cases) expect(messageFacts(html).hasQuotedPart, html).toBe(quoted);
    expect(parseMessage(`<p>On Mon, Ann wrote:</p><blockquote>x</blockquote>`).querySelectorAll(".gmail_quote")).toHaveLength(2);
  });

  it("cuts quoted plain text only when the quote runs to the end", () => {
    const bottom = "Hi Ann,\n\nOn Mon, 3 Jan 2026, Ann wrote:\n> Lunch at noon?\n> Or at one?\n\nNoon is fine.";
    const interleaved = "Ann said:\n> Lunch at noon?\nYes.\n> And the room?\n\nThe small one.\n> Thanks\n";
    const cases: [string, string][] = [
      // top-posted replies
      ["Yes.\n\nOn Mon, 3 Jan 2026, Ann wrote:\n> old", "Yes."],
      ["Yes, fine  \n> old\n> older", "Yes, fine"],
      ["Yes.\n> one quoted line at the end", "Yes."],
      ["Yes.\n\nAnn said:\n> old\n> older", "Yes.\n\nAnn said:"],
      // the writer's own lines after a quote: bottom-posted and interleaved replies stay whole
      [bottom, bottom],
      ["Ann said:\n> Lunch at noon?\n> Or at one?\n\nNoon is fine.\n-- \nBob", "Ann said:\n> Lunch at noon?\n> Or at one?\n\nNoon is fine.\n-- \nBob"],
      [interleaved, interleaved],
      ["Yes.\n> quote\n\nmore text", "Yes.\n> quote\n\nmore text"],
      ["Yes.\n> not a quote start\nstill my text", "Yes.\n> not a quote start\nstill my text"],
      // a trailing quote followed by blank lines or a signature is still cut, signature and all
      ["Yes.\n\nOn Mon, Ann wrote:\n> old\n\n>\n> older\n\n  \n", "Yes."],
      ["Yes.\n> old\n-- \nBob", "Yes."],
      ["Yes.\n\nOn Mon, Ann wrote:\n> old\n\n-- \nBob Smith\nPhone 555", "Yes."],
      // "--" without the space is no signature mark
      ["Yes.\n> old\n--\nBob", "Yes.\n> old\n--\nBob"],
      // quote only, and no quote at all
      ["> all quote\n> here", "> all quote\n> here"],
      ["On Mon, Ann wrote:\n> all quote", "On Mon, Ann wrote:\n> all quote"],
      ["No quote at all.", "No quote at all."],
    ];
    for (const [text, cut] of cases) expect(cutQuotedText(text), JSON.stringify(text)).toBe(cut);
    expect(plainHasQuotedPart("Yes.\n> old")).toBe(true);
    expect(plainHasQuotedPart("> old")).toBe(false);
    expect(plainHasQuotedPart(bottom)).toBe(false);
  });
});

describe("plain-text links", () => {
  it("cuts trailing punctuation and unbalanced brackets, ignores short links", () => {
    const links = (text: string) => plainTextPieces(text).filter((p) => p.href).map((p) => p.href);
    const cases: [string, string[]][] = [
      ["see https://a.test/x. and http://b.test/y,", ["https://a.test/x", "http://b.test/y"]],
      ["(https://a.test/wiki/A_(b))", ["https://a.test/wiki/A_(b)"]],
      ["(see https://a.test/page)", ["https://a.test/page"]],
      ["'https://a.test/q?x=1'!?", ["https://a.test/q?x=1"]],
      ["<https://a.test/z>", ["https://a.test/z"]],
      ['"https://a.test/quoted"', ["https://a.test/quoted"]],
      ["http://a. or https:// or http://ab", ["http://ab"]],
      ["https://a.test]}", ["https://a.test"]],
    ];
    for (const [text, want] of cases) expect(links(text), text).toEqual(want);
    expect(plainTextPieces("go to https://a.test/x. now").map((p) => p.text).join("")).toBe("go to https://a.test/x. now");
  });
});

describe("isPlainDesign and the dark decision", () => {
  it("keeps designed mail light and lets plain mail go dark", () => {
    const cases: [string, boolean][] = [
      [`<p style="color:#000">Black text</p>`, true],
      [`<font color="black">x</font><p style="color: rgb(60, 60, 60)">grey</p>`, true],
      [`<table width="600"><tr><td>news</td></tr></table>`, false],
      [`<table><tr><td width="480">news</td></tr></table>`, false],
      [`<table width="479"><tr><td>ok</td></tr></table>`, true],
      [`<body bgcolor="#ffffff"><p>x</p></body>`, true],
      [`<body bgcolor="#f0f0f0"><p>x</p></body>`, false],
      [`<body text="#ff0000"><p>x</p></body>`, false],
      [`<div background="x.png">x</div>`, false],
      [`<font color="#3366ff">blue</font>`, false],
      [`<a href="https://a.test"><font color="#3366ff">link</font></a>`, true],
      [`<a href="https://a.test" style="color:#3366ff">link</a>`, true],
      [`<div style="background-color: #FFF !important">x</div>`, true],
      [`<div style="background: #eee">x</div>`, false],
      [`<div style="background-image: url(x.png)">x</div>`, false],
      [`<img src="data:," style="background:#000">`, true],
      [`<style>body { color: #222 } .a{background-color:transparent}</style>`, true],
      [`<style>.a{background:#123456}</style>`, false],
      [`<style>.a{border-color:red}</style>`, true],
      [`<style>.a{ color: red }</style>`, false],
      [`<p style="color: purple">x</p>`, false],
    ];
    for (const [html, plain] of cases) expect(isPlainDesign(body(html)), html).toBe(plain);
    expect(sanitiseMessage(`<table width="600"><tr><td>news</td></tr></table>`, { dark: true }).dark).toBe(false);
    expect(sanitiseMessage(`<p style="color:#000">Black text</p>`, { dark: true }).dark).toBe(true);
  });

  it("follows the theme setting, else the system", () => {
    expect([decideDark("dark", false), decideDark("light", true), decideDark(undefined, true), decideDark("system", false)]).toEqual([
      true, false, true, false,
    ]);
  });
});

describe("key facts", () => {
  it("marks amounts, deadlines and questions outside links and quotes", () => {
    const doc = body(
      `<p>It costs $1,200.50 and is due Friday. Pay by end of the month or before Mar. 3.</p>
       <p>Can you send it by tomorrow?</p><a href="https://a.test">Is this a link question?</a>
       <blockquote type="cite">Is this a quoted question?</blockquote><p>Ok.</p>`,
    );
    markKeyFacts(doc);
    const marks = [...doc.querySelectorAll("mark.key-fact")].map((m) => [m.textContent!.trim(), m.getAttribute("title")]);
    expect(marks).toEqual([
      ["$1,200.50", "Worth noticing"],
      ["due Friday", "Worth noticing"],
      ["by end of the month", "Worth noticing"],
      ["before Mar. 3", "Worth noticing"],
      ["Can you send it by tomorrow?", "A question for you"],
    ]);
  });

  it("stops after the text node that reached 12 marks", () => {
    const node = (n: number) => `<p>${Array.from({ length: 5 }, (_, i) => ` Is this question ${n}-${i}?`).join("")}</p>`;
    const doc = body(Array.from({ length: 6 }, (_, n) => node(n)).join(""));
    expect(markKeyFacts(doc)).toBe(15);
    const marked = [...doc.querySelectorAll("p")].map((p) => p.querySelectorAll("mark").length);
    expect(marked).toEqual([5, 5, 5, 0, 0, 0]);
    // Through the sanitiser too.
    expect(body(sanitiseMessage(Array.from({ length: 30 }, (_, n) => `<p>Question number ${n}?</p>`).join(""), { keyFacts: true }).html).querySelectorAll("mark.key-fact")).toHaveLength(12);
  });
});

describe("reading zoom and the height cache", () => {
  it("maps reading sizes to zoom", () => {
    const zooms = ["small", "normal", "large", "xlarge", "huge"].map((s) => (setReadingSize(s), readingZoom()));
    expect(zooms).toEqual([0.92, 1, 1.1, 1.22, 1]);
  });

  it("keeps at most about 300 heights, dropping the least recently used", () => {
    const doc = (i: number) => `<!doctype html><p>${i}</p>`;
    cacheHeight(doc(0), 100);
    for (let i = 1; i < 300; i++) cacheHeight(doc(i), i);
    expect(cachedHeight(doc(0))).toBe(100); // used: now the newest
    cacheHeight(doc(300), 300);
    expect(cachedCount()).toBe(300);
    expect(cachedHeight(doc(1))).toBeUndefined();
    expect(cachedHeight(doc(0))).toBe(100);
    expect(cachedHeight(doc(300))).toBe(300);
  });
});
