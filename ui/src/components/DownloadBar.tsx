import { translate } from "../i18n";

export type DownloadBarState =
  | { known: true; value: number; max: number; percent: number }
  | { known: false };

/** Known progress fills at least 4 % (a sliver shows something started) and at most 100 %. */
export function downloadBarState(done: number, total: number | null | undefined): DownloadBarState {
  if (typeof total !== "number" || !(total > 0)) return { known: false };
  const value = Math.min(done, total);
  return { known: true, value, max: total, percent: Math.max(4, Math.min(100, (done / total) * 100)) };
}

export function DownloadBar({ done, total }: { done: number; total?: number | null }) {
  const state = downloadBarState(done, total);
  const label = translate("Downloading emails");
  if (!state.known) {
    return (
      <div class="download-bar download-bar-unknown" role="progressbar" aria-label={label}>
        <div class="download-bar-fill" />
      </div>
    );
  }
  return (
    <div
      class="download-bar"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={state.max}
      aria-valuenow={state.value}
    >
      <div class="download-bar-fill" style={{ width: `${state.percent}%` }} />
    </div>
  );
}
