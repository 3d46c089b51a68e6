// Tracking codes in links and tracking pixels in mail: which query parameters only tell a sender
// who clicked, and which picture addresses belong to the companies that count opens.

/** Query-parameter names taken out of links (compared case-insensitively); also every "utm_" name. */
export const trackingParams: readonly string[] = [
  "fbclid", "gclid", "gclsrc", "dclid", "gbraid", "wbraid", "msclkid", "yclid", "twclid", "ttclid",
  "li_fat_id", "igshid", "mc_cid", "mc_eid", "_hsenc", "_hsmi", "__hssc", "__hstc", "__hsfp",
  "hsctatracking", "mkt_tok", "vero_id", "vero_conv", "oly_anon_id", "oly_enc_id", "_openstat",
  "rb_clickid", "s_cid", "ss_source", "ss_campaign_id", "ck_subscriber_id", "ml_subscriber",
  "ml_subscriber_hash", "_kx", "__s", "wickedid", "irclickid", "epik", "spm",
];
const paramSet = new Set(trackingParams);

function isTrackingParam(key: string): boolean {
  const k = key.toLowerCase();
  return k.startsWith("utm_") || paramSet.has(k);
}

/** Takes the tracking parameters out of a web address; other addresses are returned unchanged. */
export function stripTrackingParams(address: string): { address: string; removed: number } {
  // Without a query there is nothing to take out, and parsing the address is the costly part.
  if (!/^https?:/i.test(address) || !address.includes("?")) return { address, removed: 0 };
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { address, removed: 0 };
  }
  const keys = [...url.searchParams.keys()].filter(isTrackingParam);
  if (keys.length === 0) return { address, removed: 0 };
  for (const key of new Set(keys)) url.searchParams.delete(key);
  return { address: url.toString(), removed: keys.length };
}

/**
 * Sending, click and tracking domains of the companies that count opens, searched first to last.
 * A row with a path ("linkedin.com/emimp") matches the start of the address instead of the host.
 */
export const trackerCompanies: readonly { domain: string; company: string }[] = [
  { domain: "list-manage.com", company: "Mailchimp" },
  { domain: "mailchimp.com", company: "Mailchimp" },
  { domain: "mcsv.net", company: "Mailchimp" },
  { domain: "mailchi.mp", company: "Mailchimp" },
  { domain: "sendgrid.net", company: "SendGrid" },
  { domain: "sendgrid.com", company: "SendGrid" },
  { domain: "hubspotemail.net", company: "HubSpot" },
  { domain: "hubspotlinks.com", company: "HubSpot" },
  { domain: "hubspot.com", company: "HubSpot" },
  { domain: "mailgun.org", company: "Mailgun" },
  { domain: "mailgun.net", company: "Mailgun" },
  { domain: "mandrillapp.com", company: "Mandrill" },
  { domain: "mcdlv.net", company: "Mandrill" },
  { domain: "rs6.net", company: "Constant Contact" },
  { domain: "constantcontact.com", company: "Constant Contact" },
  { domain: "klaviyo.com", company: "Klaviyo" },
  { domain: "klaviyomail.com", company: "Klaviyo" },
  { domain: "klclick.com", company: "Klaviyo" },
  { domain: "customer.io", company: "Customer.io" },
  { domain: "customeriomail.com", company: "Customer.io" },
  { domain: "intercom.io", company: "Intercom" },
  { domain: "intercom-mail.com", company: "Intercom" },
  { domain: "convertkit-mail.com", company: "ConvertKit" },
  { domain: "convertkit-mail2.com", company: "ConvertKit" },
  { domain: "activehosted.com", company: "ActiveCampaign" },
  { domain: "acemlna.com", company: "ActiveCampaign" },
  { domain: "mailerlite.com", company: "MailerLite" },
  { domain: "mlsend.com", company: "MailerLite" },
  { domain: "createsend.com", company: "Campaign Monitor" },
  { domain: "cmail20.com", company: "Campaign Monitor" },
  { domain: "sparkpostmail.com", company: "SparkPost" },
  { domain: "spgo.io", company: "SparkPost" },
  { domain: "pstmrk.it", company: "Postmark" },
  { domain: "postmarkapp.com", company: "Postmark" },
  { domain: "awstrack.me", company: "Amazon SES" },
  { domain: "amazonses.com", company: "Amazon SES" },
  { domain: "exacttarget.com", company: "Salesforce" },
  { domain: "exct.net", company: "Salesforce" },
  { domain: "sfmc-content.com", company: "Salesforce" },
  { domain: "pardot.com", company: "Salesforce" },
  { domain: "marketo.com", company: "Marketo" },
  { domain: "mktdns.com", company: "Marketo" },
  { domain: "eloqua.com", company: "Oracle Eloqua" },
  { domain: "en25.com", company: "Oracle Eloqua" },
  { domain: "bluecore.com", company: "Bluecore" },
  { domain: "iterable.com", company: "Iterable" },
  { domain: "braze.com", company: "Braze" },
  { domain: "mixmax.com", company: "Mixmax" },
  { domain: "mailtrack.io", company: "Mailtrack" },
  { domain: "streak.com", company: "Streak" },
  { domain: "mailfoogae.appspot.com", company: "Streak" },
  { domain: "yesware.com", company: "Yesware" },
  { domain: "superhuman.com", company: "Superhuman" },
  { domain: "notifyapp.io", company: "Notify" },
  { domain: "boomeranggmail.com", company: "Boomerang" },
  { domain: "sendibt2.com", company: "Brevo" },
  { domain: "brevo.com", company: "Brevo" },
  { domain: "omnisend.com", company: "Omnisend" },
  { domain: "getdrip.com", company: "Drip" },
  { domain: "emltrk.com", company: "Litmus" },
  { domain: "doubleclick.net", company: "Google" },
  { domain: "google-analytics.com", company: "Google" },
  { domain: "facebook.com", company: "Facebook" },
  { domain: "linkedin.com/emimp", company: "LinkedIn" },
];

/** The company whose tracking domain serves this address, or null (also for non-remote addresses). */
export function trackerCompany(address: string): string | null {
  const m = /^(?:https?:)?\/\//i.exec(address.trim());
  if (!m) return null;
  const rest = address.trim().slice(m[0].length).toLowerCase();
  const host = rest.split("/")[0] ?? "";
  for (const row of trackerCompanies) {
    if (row.domain.includes("/")) {
      if (rest.startsWith(row.domain) || rest.includes("." + row.domain)) return row.company;
    } else if (host === row.domain || host.endsWith("." + row.domain)) {
      return row.company;
    }
  }
  return null;
}

/** A known company's address that says it counts opens. */
export function isTrackingUrl(address: string): boolean {
  if (trackerCompany(address) === null) return false;
  return /open|track|pixel|beacon|wf\/open/i.test(address);
}

function tinyOrHidden(img: Element): boolean {
  const w = parseInt(img.getAttribute("width") ?? "", 10);
  const h = parseInt(img.getAttribute("height") ?? "", 10);
  if (w <= 2 && h <= 2) return true;
  const style = img.getAttribute("style") ?? "";
  if (/(?:^|;)\s*(?:width|height)\s*:\s*[01]px/i.test(style)) return true;
  return /display\s*:\s*none/i.test(style);
}

/** The label given to a hidden picture whose sender is not in the table. */
export const UNKNOWN_COMPANY = "an unknown company";

/** The company a tracking pixel reports to, "an unknown company", or null when it is no tracker. */
export function trackingPixelCompany(img: Element): string | null {
  const src = img.getAttribute("src") ?? "";
  if (!/^(?:https?:)?\/\//i.test(src.trim())) return null;
  const company = trackerCompany(src);
  const hidden = tinyOrHidden(img);
  if (company !== null) return hidden || isTrackingUrl(src) ? company : null;
  return hidden ? UNKNOWN_COMPANY : null;
}
