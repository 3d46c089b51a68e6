// The team view of the open shared conversation, kept current, and this person's presence on it.
// The view is asked for when the conversation changes and at every team tick (the main frame
// raises it when the team feed hears of a change); a failed ask keeps what is shown. While the
// conversation is open a presence beat goes at once and every 10 s: "replying" while the user
// writes a reply, else "viewing", which is left out while the page is hidden so a window in the
// background does not keep the user "here". Leaving the conversation tells the team "none" once.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib";
import { type TeamConversation, type TeamView, teamViewOf } from "./teamView";

export const PRESENCE_EVERY_MS = 10_000;

export type PresenceKind = "viewing" | "replying" | "none";

export interface TeamThreadWatch {
  view: TeamView | null;
  reload(): void;
}

/** The beat due now: "replying" while writing, "viewing" only while the page shows, else none. */
export function presenceBeat(replying: boolean, hidden: boolean): PresenceKind | null {
  if (replying) return "replying";
  return hidden ? null : "viewing";
}

export function useTeamThreadWatch(conversation: TeamConversation, tick: number, replying: boolean): TeamThreadWatch {
  const { account_id: accountId, thread_id: threadId } = conversation;
  const [view, setView] = useState<TeamView | null>(null);
  // Answers to an ask made before a newer one (or for another conversation) are dropped.
  const asked = useRef(0);
  const load = useCallback(() => {
    const n = ++asked.current;
    api.teamThread(accountId, threadId).then(
      (answer) => {
        if (n === asked.current) setView(teamViewOf(answer));
      },
      () => {},
    );
  }, [accountId, threadId]);

  useEffect(() => {
    setView(null);
    load();
  }, [load]);
  const firstTick = useRef(tick);
  useEffect(() => {
    if (tick !== firstTick.current) load();
  }, [tick]);

  // Read at each beat, so that starting a reply changes the next beat without a new timer.
  const writing = useRef(replying);
  writing.current = replying;
  useEffect(() => {
    const beat = () => {
      const kind = presenceBeat(writing.current, document.hidden);
      if (kind) api.teamPresence(accountId, threadId, kind).catch(() => {});
    };
    beat();
    const timer = setInterval(beat, PRESENCE_EVERY_MS);
    return () => {
      clearInterval(timer);
      api.teamPresence(accountId, threadId, "none").catch(() => {});
    };
  }, [accountId, threadId]);

  return { view, reload: load };
}
