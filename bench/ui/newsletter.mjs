// The newsletter the message figure is taken on: about 500 KB of the HTML bulk senders write (a
// centred table layout, inline styles everywhere, a style sheet with media queries, pictures with
// tracking addresses, a tracking pixel, links with tracking parameters, a footer of small print).
// Deterministic: the same bytes on every run and machine.

const SIZE = 500 * 1024;

function story(i) {
  const id = `s${i}`;
  const link = `https://news.example.com/story/${i}?utm_source=newsletter&utm_medium=email&utm_campaign=weekly-${i % 7}&mc_eid=ab${i}cd`;
  return `<tr><td class="story" style="padding:24px 32px;border-bottom:1px solid #e6e6e6;font-family:Helvetica,Arial,sans-serif">
<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse"><tr>
<td width="180" valign="top" style="padding-right:16px"><a href="${link}" style="text-decoration:none"><img src="https://img.example.com/thumbs/${id}.jpg?w=360&amp;h=240" width="180" height="120" alt="Story ${i}" style="display:block;border:0;border-radius:6px;width:180px;height:auto"></a></td>
<td valign="top"><h2 style="margin:0 0 8px;font-size:20px;line-height:26px;color:#1a1a1a;font-weight:700"><a href="${link}" style="color:#1a1a1a;text-decoration:none">Issue ${i}: what changed in the markets this week and what it means for you</a></h2>
<p style="margin:0 0 12px;font-size:15px;line-height:22px;color:#444444">Analysts expect the quarter to close higher after a volatile month. In this edition we look at the numbers behind the headlines, talk to three founders about hiring, and round up the reading our editors liked most. Item ${i} of this week's letter.</p>
<p style="margin:0;font-size:13px;line-height:18px"><a href="${link}&amp;cta=read" style="display:inline-block;padding:8px 14px;background-color:#0b5fff;color:#ffffff;border-radius:4px;text-decoration:none;font-weight:600">Read more</a> <span style="color:#999999">&nbsp;·&nbsp;${3 + (i % 9)} min read</span></p>
</td></tr></table></td></tr>
`;
}

export function newsletter() {
  const head = `<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>The Weekly Letter</title>
<style type="text/css">
body{margin:0;padding:0;background:#f4f4f4}table{border-collapse:collapse}img{-ms-interpolation-mode:bicubic}
@media only screen and (max-width:620px){.wrap{width:100%!important}.story td{display:block!important;width:100%!important}}
@media (prefers-color-scheme:dark){.wrap{background:#111!important}}
</style></head>
<body style="margin:0;padding:0;background-color:#f4f4f4">
<div style="display:none;max-height:0;overflow:hidden">This week: markets, hiring and the reading list.</div>
<table role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0" bgcolor="#f4f4f4"><tr><td align="center">
<table role="presentation" class="wrap" width="640" cellpadding="0" cellspacing="0" border="0" style="width:640px;background-color:#ffffff">
<tr><td style="padding:24px 32px;background:#0b1f44"><img src="https://img.example.com/logo.png" width="160" height="40" alt="The Weekly Letter" style="display:block;border:0"></td></tr>
`;
  const foot = `<tr><td style="padding:24px 32px;font-family:Helvetica,Arial,sans-serif;font-size:12px;line-height:18px;color:#888888">
You receive this because you subscribed at news.example.com. <a href="https://news.example.com/unsubscribe?u=123&amp;utm_source=newsletter" style="color:#888888">Unsubscribe</a> · <a href="https://news.example.com/preferences?u=123" style="color:#888888">Preferences</a><br>The Weekly Letter, 1 Example Street, Example City
<img src="https://track.example.com/open.gif?u=123&amp;m=456" width="1" height="1" alt="" style="display:block;width:1px;height:1px;border:0">
</td></tr></table></td></tr></table></body></html>
`;
  let html = head;
  for (let i = 0; html.length + foot.length < SIZE; i++) html += story(i);
  return html + foot;
}
