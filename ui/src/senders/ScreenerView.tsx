// The people emailing for the first time, whose mail waits until the user lets them in or blocks
// them. The rows live only while shown: after every decision the list is asked again, which also
// brings back a row whose decision failed.
import { Check, Inbox, Menu, UserX } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import { Avatar, Icon, IconButton, ProblemLine } from "../components";
import type { SenderRow } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";

/** The line under a sender: the subject, after the number of conversations when there are several. */
export function heldLine(sender: SenderRow): string {
  const threads = Number(sender.threads);
  return threads > 1 ? translate("{n} emails · {subject}", { n: threads, subject: sender.subject }) : sender.subject;
}

const who = (s: SenderRow) => (s.name.trim() !== "" ? s.name : s.address);
const rowKey = (s: SenderRow) => `${s.account_id}:${s.address}`;

export function ScreenerView({
  notices,
  changed,
  open,
  onPhoneNav,
}: {
  notices?: preact.ComponentChildren;
  /** After each decision: the held counts and the folders have changed. */
  changed: () => void;
  open: (sender: SenderRow) => void;
  onPhoneNav?: () => void;
}) {
  const [senders, setSenders] = useState<SenderRow[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  const load = async (): Promise<void> => {
    try {
      setSenders(await api.screenerList());
    } catch (e) {
      setProblem(messageOf(e));
    }
  };
  useEffect(() => void load(), []);

  const decide = async (sender: SenderRow, allow: boolean): Promise<void> => {
    // Every row of the address goes: the decision holds for the sender in every account.
    setSenders((rows) => rows?.filter((r) => r.address !== sender.address) ?? rows);
    setProblem(null);
    try {
      await api.screenerDecide(sender.address, allow);
    } catch (e) {
      setProblem(messageOf(e));
    }
    await load();
    changed();
  };

  return (
    <main class="list screener-list">
      <header class="list-header" data-drag-region="">
        {onPhoneNav && <IconButton class="phone-only" icon={Menu} label={translate("Folders")} action={() => onPhoneNav()} />}
        <h1 class="list-title">{translate("New senders")}</h1>
      </header>
      <p class="list-note">{translate("People emailing you for the first time wait here. Nothing is deleted. Let them in once and they stay in.")}</p>
      <ProblemLine text={problem} />
      {notices}
      <div class="list-body">
        {senders !== null && senders.length === 0 ? (
          <div class="list-empty">
            <Icon icon={Inbox} size="l" />
            <p class="list-empty-title">{translate("Nobody's waiting")}</p>
          </div>
        ) : (
          (senders ?? []).map((s) => (
            <div class="sender-row" key={rowKey(s)} data-sender={s.address}>
              <button type="button" class="thread sender-open" onClick={() => open(s)}>
                <span class="thread-avatar">
                  <Avatar name={who(s)} size="m" />
                </span>
                <span class="thread-body">
                  <span class="thread-line thread-line-1">
                    <span class="thread-from">
                      <bdi>{who(s)}</bdi>
                    </span>
                  </span>
                  <span class="thread-line thread-line-2">
                    <span class="thread-subject">{heldLine(s)}</span>
                  </span>
                </span>
              </button>
              <span class="sender-actions">
                <button type="button" class="btn btn-sm btn-secondary" onClick={() => void decide(s, true)}>
                  <Icon icon={Check} size="s" />
                  {translate("Let in")}
                </button>
                <IconButton
                  small
                  icon={UserX}
                  label={translate("Block {address}", { address: s.address })}
                  action={() => void decide(s, false)}
                />
              </span>
            </div>
          ))
        )}
      </div>
    </main>
  );
}
