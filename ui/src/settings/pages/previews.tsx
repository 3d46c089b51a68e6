// The previews of the Appearance and Writing pages: two conversation rows as the list draws them,
// the layout picker's two sketches, and a reply in the chosen font.
import { useEffect, useState } from "preact/hooks";
import { useSettings } from "../../frame/SettingsContext";
import type { ThreadSummary } from "../../generated/records";
import { translate } from "../../i18n";
import { api } from "../../lib";
import { ThreadRowContent, blankThread, dayLabel } from "../../thread-list";
import { SettingsRow } from "../blocks";
import "./preferences.css";

const DAY_S = 86_400;

function sampleRow(id: string, from: string, address: string, subject: string, snippet: string, ageDays: number, unread: boolean): ThreadSummary {
  return blankThread({
    thread_id: id,
    account_id: 0,
    lead_address: address,
    subject,
    participants: [from],
    snippet,
    last_date: Math.floor(Date.now() / 1000) - ageDays * DAY_S,
    unread_count: unread ? 1 : 0,
  });
}

export function sampleRows(): ThreadSummary[] {
  return [
    sampleRow(
      "sample-1",
      "Zode Zora",
      "zode@example.com",
      "Q4 launch plan",
      "Looks good. I would move the press date back a week, so everyone has time to read through the plan before it goes out.",
      0,
      true,
    ),
    sampleRow(
      "sample-2",
      "Zur Rozodu",
      "zur@example.com",
      "Invoice 1042 for October",
      "Hello, the invoice is attached to our portal. Payment is due in 14 days, and I'm happy to answer any questions.",
      1,
      false,
    ),
  ];
}

const PREVIEW_LIMIT = 12;

function hasPicture(answer: unknown): boolean {
  const picture = (answer as { picture?: unknown } | null)?.picture;
  return typeof picture === "string" && picture !== "";
}

/** The first two inbox conversations; then, so the pictures setting shows on something, the
 * first one and the first safe conversation whose sender has a picture. */
export async function previewRows(): Promise<{ first: ThreadSummary[]; withPicture: () => Promise<ThreadSummary[] | null> }> {
  const listed = await api.listAll("inbox", undefined, PREVIEW_LIMIT);
  const first = listed.slice(0, 2);
  return {
    first,
    async withPicture() {
      for (const row of listed) {
        // A risky sender's picture is no sample to show.
        if (row.risk !== 0) continue;
        if (!hasPicture(await api.avatar(row.lead_address))) continue;
        const lead = listed[0]!;
        return first.some((r) => r === row) ? first : [lead, row];
      }
      return null;
    },
  };
}

export function ListPreview() {
  const { settings } = useSettings();
  const [rows, setRows] = useState<ThreadSummary[] | null>(null);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const found = await previewRows();
        if (!alive || found.first.length === 0) return;
        setRows(found.first);
        const better = await found.withPicture();
        if (alive && better) setRows(better);
      } catch {
        // What is shown stays.
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  const shown = rows ?? sampleRows();
  const pictures = settings["list_pictures"] === "on";
  return (
    <div class="list-preview" aria-hidden="true">
      {shown.map((row, i) => {
        const label = dayLabel(row.last_date);
        const previous = shown[i - 1];
        return (
          <div key={`${row.account_id}:${row.thread_id}`}>
            {(!previous || dayLabel(previous.last_date) !== label) && <div class="day-label">{label}</div>}
            <div class={`thread${row.unread_count > 0 ? " thread-unread" : ""}`}>
              <ThreadRowContent thread={row} showPictures={pictures} />
            </div>
          </div>
        );
      })}
    </div>
  );
}

function LayoutSketch({ full }: { full: boolean }) {
  return (
    <svg class="layout-sketch" viewBox="0 0 120 72" aria-hidden="true">
      <rect x="0.5" y="0.5" width="119" height="71" rx="4" class="sketch-frame" />
      <rect x="4" y="4" width="22" height="64" rx="2" class="sketch-side" />
      {[0, 1, 2, 3, 4].map((i) => (
        <rect key={i} x="30" y={6 + i * 13} width={full ? 86 : 34} height="9" rx="1.5" class="sketch-row" />
      ))}
      {!full && [0, 1, 2, 3].map((i) => <rect key={i} x="70" y={8 + i * 8} width={i === 3 ? 26 : 44} height="3" rx="1.5" class="sketch-line" />)}
    </svg>
  );
}

/** The list beside the reader, or the list across the window. */
export function LayoutPicker() {
  const { settings, change } = useSettings();
  const full = settings["layout"] === "full";
  const label = translate("Layout");
  const options = [
    { value: "side", label: translate("Email beside the list") },
    { value: "full", label: translate("Full width, like Gmail") },
  ];
  return (
    <SettingsRow label={label} stacked>
      <div class="layout-picker" role="radiogroup" aria-label={label}>
        {options.map((o) => {
          const chosen = (o.value === "full") === full;
          return (
            <button
              type="button"
              role="radio"
              key={o.value}
              class="layout-option"
              aria-checked={chosen}
              onClick={() => {
                if (!chosen) void change("layout", o.value);
              }}
            >
              <LayoutSketch full={o.value === "full"} />
              <span>{o.label}</span>
            </button>
          );
        })}
      </div>
    </SettingsRow>
  );
}

/** A reply as the compose window would draw it, in the chosen font and size. */
export function WritingPreview() {
  const { settings } = useSettings();
  return (
    <div
      class="writing-preview compose-body"
      aria-hidden="true"
      data-font={settings["font"] || undefined}
      data-font-size={settings["font_size"] || undefined}
    >
      <p>{translate("Hi Zode,")}</p>
      <p>
        <br />
      </p>
      <p>{translate("Moving the press date back a week works for me. I'll let the team know today.")}</p>
      {settings["quote"] === "on" && (
        <blockquote class="writing-preview-quote">
          <p>{translate("On Nov 1, Zode Zora wrote:")}</p>
          <p>{translate("I would move the press date back a week.")}</p>
        </blockquote>
      )}
    </div>
  );
}
