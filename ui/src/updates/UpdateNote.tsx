// The sidebar's note of a ready update: an icon button on the rail, a status row otherwise.
import { Download } from "lucide-preact";
import { Icon, IconButton, Spinner } from "../components";
import { translate } from "../i18n";
import { restartToUpdate } from "./state";
import { useUpdateState } from "./UpdateBar";

export function UpdateNote({ rail, channel }: { rail: boolean; channel: string }) {
  const state = useUpdateState();
  if (!state.ready) return null;
  const text = state.failed
    ? translate(state.failed)
    : translate("Velmio {0} is ready. Restart to use it. Your drafts are kept.", { 0: state.ready.version });
  const restart = () => void restartToUpdate(channel);
  if (rail) {
    return (
      <IconButton
        class="update-note update-note-rail"
        icon={Download}
        label={text}
        tip={text}
        disabled={state.restarting}
        spinning={state.restarting}
        action={restart}
      />
    );
  }
  return (
    <div class="update-note" role="status">
      <Icon icon={Download} size="s" />
      <span class="nav-label" title={state.failed ? text : undefined}>
        {state.failed ? translate("Update didn't install") : translate("Update ready")}
      </span>
      <button type="button" class="btn btn-sm" title={text} disabled={state.restarting} onClick={restart}>
        {state.restarting ? <Spinner /> : null}
        {state.failed ? translate("Try again") : translate("Restart")}
      </button>
    </div>
  );
}
