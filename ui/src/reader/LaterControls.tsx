// The reader's snooze and reminder controls: the toolbar's "Snooze", the marks in "More actions"
// and the "Remind me" button beside the subject. They hand the frame a time or null (bring back,
// cancel); the dialog for another time is the reader's own.
import { BellRing, Clock } from "lucide-preact";
import { DropdownMenu, MenuItem } from "../components";
import { translate } from "../i18n";
import { DateTimeDialog, LaterChoiceItems } from "../later";

/** The conversation's marks and their handlers, as the frame gives them. */
export interface LaterMarks {
  pinned: boolean;
  muted: boolean;
  snoozed: boolean;
  reminding: boolean;
  onPin(on: boolean): void;
  onMute(on: boolean): void;
  onSnooze(at: number | null): void;
  onFollowUp(at: number | null): void;
}

/** Which date-and-time dialog the reader has open. */
export type LaterPicking = "snooze" | "follow" | null;

export function SnoozeButton({ marks, pickOther }: { marks: LaterMarks; pickOther: () => void }) {
  return (
    <DropdownMenu
      label={translate("Snooze")}
      trigger={(t) => (
        <button
          type="button"
          class="icon-btn"
          aria-label={translate("Snooze")}
          aria-pressed={marks.snoozed}
          data-tip={marks.snoozed ? translate("Snoozed") : translate("Snooze")}
          {...t}
        >
          <Clock size={18} />
        </button>
      )}
    >
      {(close) =>
        marks.snoozed ? (
          <MenuItem
            label={translate("Bring back now")}
            action={() => {
              close();
              marks.onSnooze(null);
            }}
          />
        ) : (
          <LaterChoiceItems close={close} pick={(at) => marks.onSnooze(at)} other={pickOther} />
        )
      }
    </DropdownMenu>
  );
}

/** The marks' entries at the top of "More actions". */
export function LaterMoreItems({ marks, canFollowUp, close, pickFollow }: { marks: LaterMarks; canFollowUp: boolean; close: () => void; pickFollow: () => void }) {
  const run = (f: () => void) => () => {
    close();
    f();
  };
  return (
    <>
      <MenuItem label={marks.pinned ? translate("Unpin") : translate("Pin to the top")} action={run(() => marks.onPin(!marks.pinned))} />
      {marks.reminding ? (
        <MenuItem label={translate("Cancel reminder")} action={run(() => marks.onFollowUp(null))} />
      ) : (
        <MenuItem label={canFollowUp ? translate("Remind me if there's no reply") : translate("Remind me to reply")} action={run(pickFollow)} />
      )}
      <MenuItem label={marks.muted ? translate("Unmute") : translate("Mute conversation")} action={run(() => marks.onMute(!marks.muted))} />
    </>
  );
}

/** Beside the subject, for mail the user has to answer. */
export function RemindMeButton({ marks, pickOther }: { marks: LaterMarks; pickOther: () => void }) {
  return (
    <DropdownMenu
      label={translate("Remind me")}
      trigger={(t) => (
        <button type="button" class="btn btn-secondary btn-sm reader-remind" data-tip={translate("Bring this back so you remember to reply")} {...t}>
          <BellRing size={14} />
          {marks.reminding ? translate("Reminder set") : translate("Remind me")}
        </button>
      )}
    >
      {(close) =>
        marks.reminding ? (
          <MenuItem
            label={translate("Cancel reminder")}
            action={() => {
              close();
              marks.onFollowUp(null);
            }}
          />
        ) : (
          <LaterChoiceItems close={close} pick={(at) => marks.onFollowUp(at)} other={pickOther} />
        )
      }
    </DropdownMenu>
  );
}

/** The date-and-time dialog of the reader's snooze or reminder. */
export function LaterDialog({ picking, marks, canFollowUp, close }: { picking: "snooze" | "follow"; marks: LaterMarks; canFollowUp: boolean; close: () => void }) {
  const snooze = picking === "snooze";
  const title = snooze ? translate("Snooze until") : canFollowUp ? translate("Remind me if there's no reply by") : translate("Remind me to reply on");
  return (
    <DateTimeDialog
      title={title}
      confirmLabel={snooze ? translate("Snooze") : translate("Remind me")}
      close={close}
      pick={(at) => {
        close();
        if (snooze) marks.onSnooze(at);
        else marks.onFollowUp(at);
      }}
    />
  );
}
