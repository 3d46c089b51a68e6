// Shown in an empty list while the first mail download runs.
import { useEffect, useRef } from "preact/hooks";
import { DownloadBar } from "../components";
import { translate } from "../i18n";
import { formatNumber } from "../lib/format";

export const FIRST_LOAD_REFRESH_MS = 3000;

export interface FirstLoad {
  done: number;
  total?: number | null;
  refresh?: () => void;
}

export function FirstLoadPanel({ done, total, refresh }: FirstLoad) {
  const again = useRef(refresh);
  again.current = refresh;
  useEffect(() => {
    const timer = setInterval(() => again.current?.(), FIRST_LOAD_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  const known = typeof total === "number" && total > 0;
  return (
    <div class="first-load" role="status">
      <h2 class="first-load-title">{translate("Getting your mail")}</h2>
      <p class="first-load-count">
        {known
          ? translate("{done} of {total} emails", { done: formatNumber(Math.min(done, total)), total: formatNumber(total) })
          : translate("Connecting to your inbox")}
      </p>
      <DownloadBar done={done} total={known ? total : null} />
      <p class="first-load-note">{translate("Newest emails show first, as they arrive.")}</p>
    </div>
  );
}
