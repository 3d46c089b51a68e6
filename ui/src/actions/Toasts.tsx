// The undo toasts of a waiting move and of "Mark all as read", and the latter's progress line.
import { translate } from "../i18n";
import type { WaitingMove } from "./moveUndo";
import { markReadToastText, moveToastText } from "./texts";

/** A toast with a text, "Undo" and "Dismiss". */
export function UndoToast({ text, onUndo, onDismiss }: { text: string; onUndo: () => void; onDismiss: () => void }) {
  return (
    <div class="toast toast-undo" role="status">
      <span>{text}</span>
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => onUndo()}>
        {translate("Undo")}
      </button>
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => onDismiss()}>
        {translate("Dismiss")}
      </button>
    </div>
  );
}

export function MoveUndoToast({ move, onUndo, onDismiss }: { move: WaitingMove; onUndo: () => void; onDismiss: () => void }) {
  return <UndoToast text={moveToastText(move.threads.length, move.to, move.note)} onUndo={onUndo} onDismiss={onDismiss} />;
}

export function MarkReadUndoToast({ count, onUndo, onDismiss }: { count: number; onUndo: () => void; onDismiss: () => void }) {
  return <UndoToast text={markReadToastText(count)} onUndo={onUndo} onDismiss={onDismiss} />;
}

export function MarkingToast({ count }: { count: number }) {
  return (
    <div class="toast" role="status">
      <span>{translate("Marking as read… {n}", { n: count.toLocaleString() })}</span>
    </div>
  );
}
