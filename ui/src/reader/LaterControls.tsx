// The reader's snooze and reminder controls: the toolbar's "Snooze", the marks in "More actions"
// and the "Remind me" button beside the subject. They hand the frame a time or null (bring back,
// cancel); the dialog for another time is the reader's own.
import type { ComponentChildren } from "preact";
import { BellRing, Clock } from "lucide-preact";
import { DropdownMenu, MenuItem, type TriggerProps } from "../components";
import { translate } from "../i18n";
import { LaterChoiceItems } from "../later";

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

/** A menu of the time choices while nothing is set, else the one entry that clears it. */
function LaterMenu({
  label,
  trigger,
  set,
  clearLabel,
  clear,
  pick,
  pickOther,
}: {
  label: string;
  trigger: (t: TriggerProps) => ComponentChildren;
  set: boolean;
  clearLabel: string;
  clear: () => void;
  pick: (at: number) => void;
  pickOther: () => void;
}) {
  return (
    <DropdownMenu label={label} trigger={trigger}>
      {(close) =>
        set ? (
          <MenuItem
            label={clearLabel}
            action={() => {
              close();
              clear();
            }}
          />
        ) : (
          <LaterChoiceItems close={close} pick={pick} other={pickOther} />
        )
      }
    </DropdownMenu>
  );
}

export function SnoozeButton({ marks, pickOther }: { marks: LaterMarks; pickOther: () => void }) {
  return (
    <LaterMenu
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
      set={marks.snoozed}
      clearLabel={translate("Bring back now")}
      clear={() => marks.onSnooze(null)}
      pick={(at) => marks.onSnooze(at)}
      pickOther={pickOther}
    />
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
    <LaterMenu
      label={translate("Remind me")}
      trigger={(t) => (
        <button type="button" class="btn btn-secondary btn-sm reader-remind" data-tip={translate("Bring this back so you remember to reply")} {...t}>
          <BellRing size={14} />
          {marks.reminding ? translate("Reminder set") : translate("Remind me")}
        </button>
      )}
      set={marks.reminding}
      clearLabel={translate("Cancel reminder")}
      clear={() => marks.onFollowUp(null)}
      pick={(at) => marks.onFollowUp(at)}
      pickOther={pickOther}
    />
  );
}
