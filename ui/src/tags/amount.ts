// Amounts on tags: reading what the user typed, and showing a stored amount.
import { currentLocale } from "../i18n";

/** What a typed amount reads as. */
export type ParsedAmount = number | null | "not a number";

/** A comma followed by one or two digits at the end: a decimal comma (12,5; 1.234,56). */
const DECIMAL_COMMA = /,(\d{1,2})$/;
const DECIMAL = /^-?(?:\d+(?:\.\d*)?|\.\d+)$/;

/**
 * Reads a typed amount: null when nothing of a number is there, "not a number" for text that
 * does not read as one (1-2, 1.2.3). A last comma with one or two digits after it is the decimal
 * point; other commas are thousands separators, and so are the points before such a comma, so
 * 1.234,56 is 1234.56 rather than a sum a thousand times too small.
 */
export function parseAmount(typed: string): ParsedAmount {
  let text = typed.replace(/[^0-9.,-]/g, "");
  if (text === "") return null;
  if (DECIMAL_COMMA.test(text)) {
    if (text.includes(".")) text = text.replaceAll(".", "");
    text = text.replace(DECIMAL_COMMA, ".$1");
  }
  text = text.replaceAll(",", "");
  return DECIMAL.test(text) ? Number(text) : "not a number";
}

/** An amount in the user's locale, with at most two digits after the decimal point. */
export function formatAmount(amount: number): string {
  try {
    return new Intl.NumberFormat(currentLocale(), { maximumFractionDigits: 2 }).format(amount);
  } catch {
    return String(Math.round(amount * 100) / 100);
  }
}
