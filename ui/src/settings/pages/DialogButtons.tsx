// The foot of the pages' form dialogs: Cancel, then the submitting button with its spinner.
import { Spinner } from "../../components";
import { translate } from "../../i18n";

export function DialogButtons({ cancel, label, disabled, busy = false }: { cancel: () => void; label: string; disabled: boolean; busy?: boolean }) {
  return (
    <>
      <button type="button" class="btn btn-secondary" onClick={cancel}>
        {translate("Cancel")}
      </button>
      <button type="submit" class="btn btn-primary" disabled={disabled || busy}>
        {busy && <Spinner />}
        {label}
      </button>
    </>
  );
}
