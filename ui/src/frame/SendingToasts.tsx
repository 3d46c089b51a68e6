// The toasts of an undo-send queue, one per waiting message. They read the queue themselves, so its
// ticking clock redraws only them, not the window that owns the queue.
import { SendingToast } from "../components";
import type { SendQueue } from "./sendQueue";
import { useStore } from "./useStore";

export function SendingToasts<T>({ queue, undo }: { queue: SendQueue<T>; undo: (draftId: number) => void }) {
  const { entries, clock } = useStore(queue)!;
  return (
    <>
      {entries.map((e) => (
        <SendingToast key={e.draftId} from={e.from} sendAt={e.sendAt} clock={clock} undo={() => undo(e.draftId)} sendNow={() => queue.sendNow(e.draftId)} />
      ))}
    </>
  );
}
