import { useRef, useState } from "preact/hooks";
import { Dialog } from "../components";
import { translate } from "../i18n";

const pad = (n: number) => String(n).padStart(2, "0");

/** A local date-and-time field's value for Unix seconds, to the minute. */
export function localFieldValue(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** Unix seconds of a local date-and-time field's value, or null when it is empty or unreadable. */
export function fieldSeconds(value: string): number | null {
  const m = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value);
  if (!m) return null;
  const [, y, mo, d, h, mi, s] = m.map(Number) as number[];
  const at = new Date(y!, mo! - 1, d!, h!, mi!, s || 0, 0).getTime();
  return Number.isNaN(at) ? null : Math.floor(at / 1000);
}

/** Any other date and time, for the callers of the later choices. Only a time still to come counts. */
export function DateTimeDialog({
  title,
  confirmLabel,
  note,
  pick,
  close,
}: {
  title: string;
  confirmLabel: string;
  note?: string | undefined;
  pick: (at: number) => void;
  close: () => void;
}) {
  const [value, setValue] = useState(() => localFieldValue(Math.floor(Date.now() / 1000) + 3600));
  const field = useRef<HTMLInputElement>(null);
  const at = fieldSeconds(value);
  // Checked on every redraw: a time that was ahead when typed may have passed since.
  const valid = at !== null && at * 1000 > Date.now();
  const fine = valid ? note : translate("Pick a time that's still to come.");
  return (
    <Dialog
      title={title}
      width="s"
      close={close}
      initialFocus={field}
      submit={() => {
        if (valid && at !== null) pick(at);
      }}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={close}>
            {translate("Cancel")}
          </button>
          <button type="submit" class="btn btn-primary" disabled={!valid}>
            {confirmLabel}
          </button>
        </>
      }
    >
      <label class="field">
        <span class="field-label">{translate("Date and time")}</span>
        <input
          ref={field}
          class="input"
          type="datetime-local"
          value={value}
          onInput={(e) => setValue((e.target as HTMLInputElement).value)}
        />
      </label>
      {fine && <p class="fine-print">{fine}</p>}
    </Dialog>
  );
}
