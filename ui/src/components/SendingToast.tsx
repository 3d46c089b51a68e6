import { translate } from "../i18n";

/** Whole seconds shown (at least 1) and the share of the delay still left, from times in ms. */
export function sendingToastState(from: number, sendAt: number, clock: number): { seconds: number; share: number } {
  const left = Math.max(0, sendAt - clock);
  const share = sendAt > from ? left / (sendAt - from) : 0;
  return { seconds: Math.max(1, Math.ceil(left / 1000)), share };
}

/**
 * A message held by the undo-send delay. It keeps no timer: its owner ticks the clock and draws it
 * again. The bar along the bottom shrinks to the share of the delay left.
 */
export function SendingToast({
  from,
  sendAt,
  clock,
  undo,
  sendNow,
}: {
  from: number;
  sendAt: number;
  clock: number;
  undo: () => void;
  sendNow: () => void;
}) {
  const { seconds, share } = sendingToastState(from, sendAt, clock);
  return (
    <div class="toast sending-toast" role="status">
      <span class="sending-toast-text">{translate("Sending in {n}s", { n: seconds })}</span>
      <button type="button" class="btn btn-sm btn-ghost" onClick={() => sendNow()}>
        {translate("Send now")}
      </button>
      <button type="button" class="btn btn-sm btn-secondary" onClick={() => undo()}>
        {translate("Undo")}
      </button>
      <div class="sending-toast-bar" style={{ width: `${share * 100}%` }} />
    </div>
  );
}
