import { translate } from "../i18n";

/**
 * The one error value screens receive from a command. `message` is already translated for the
 * screen; `coreText` keeps the text as it was sent, so code that recognises a message matches on
 * `code` or `coreText`, never on the translation, which differs per language.
 */
export class CommandError extends Error {
  readonly code: string;
  readonly coreText: string;

  constructor(code: string, text: string) {
    super(translate(text));
    this.name = "CommandError";
    this.code = code;
    this.coreText = text;
  }
}

/** The text of a failure, as it is shown in a notice or problem line. */
export function messageOf(e: unknown): string {
  return (e as { message?: string })?.message ?? String(e);
}

/** Any failure (a shell rejection, a network error, the error object of an answer) as a CommandError. */
export function toCommandError(failure: unknown): CommandError {
  if (failure instanceof CommandError) return failure;
  let code = "unknown";
  let text: string;
  if (failure !== null && typeof failure === "object") {
    const f = failure as { code?: unknown; message?: unknown };
    if (typeof f.code === "string" && f.code !== "") code = f.code;
    text = typeof f.message === "string" ? f.message : textForm(failure);
  } else {
    text = textForm(failure);
  }
  return new CommandError(code, text);
}

function textForm(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined && !(value instanceof Error)) return json;
  } catch {
    // fall through to String()
  }
  return String(value);
}
