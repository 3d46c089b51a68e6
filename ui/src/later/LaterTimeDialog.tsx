import { translate } from "../i18n";
import { DateTimeDialog } from "./DateTimeDialog";

/**
 * "Pick a date and time" for a snooze or a reminder of one conversation. A reminder waits either for
 * the others' reply (the user wrote last) or for the user's own, and its title says which.
 */
export function LaterTimeDialog({
  kind,
  waitsForReply = true,
  pick,
  close,
}: {
  kind: "snooze" | "follow";
  waitsForReply?: boolean;
  pick: (at: number) => void;
  close: () => void;
}) {
  const snooze = kind === "snooze";
  const title = snooze ? translate("Snooze until") : waitsForReply ? translate("Remind me if there's no reply by") : translate("Remind me to reply on");
  return (
    <DateTimeDialog
      title={title}
      confirmLabel={snooze ? translate("Snooze") : translate("Remind me")}
      close={close}
      pick={(at) => {
        close();
        pick(at);
      }}
    />
  );
}
