// The inboxes in the settings navigation, in the user's order, each opening its own page. With
// more than one they can be reordered like the sidebar's rows. A move shows at once and is then
// saved; a refused save puts the given order back without a word, as nothing was lost.
import { useEffect, useState } from "preact/hooks";
import { GripVertical } from "lucide-preact";
import { Avatar, Icon, accountHue } from "../components";
import { api } from "../lib";
import type { Account } from "../generated/records";
import { useDragReorder } from "../sidebar/DragReorder";
import { accountName } from "../sidebar/FolderDialogs";
import { inboxPageId } from "./pages";

/** The list with the row at `from` moved to `to`. */
export function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const next = [...list];
  const [row] = next.splice(from, 1);
  next.splice(to, 0, row!);
  return next;
}

export function InboxNavList({
  accounts,
  page,
  open,
  accountsChanged,
}: {
  accounts: readonly Account[];
  page: string;
  open: (page: string) => void;
  /** The saved order is the core's now: the frame reloads the accounts. */
  accountsChanged: () => void;
}) {
  // The order being saved; dropped whenever the accounts change, whoever changed them.
  const [held, setHeld] = useState<readonly Account[] | null>(null);
  useEffect(() => setHeld(null), [accounts]);
  const shown = held ?? accounts;

  const drag = useDragReorder(shown.length, (from, to) => {
    const next = moved(shown, from, to);
    setHeld(next);
    api.reorderAccounts(next.map((a) => a.id)).then(
      () => accountsChanged(),
      () => setHeld(null),
    );
  });
  const many = shown.length > 1;

  return (
    <ul {...drag.listProps} class={`${drag.listProps.class} settings-inboxes`}>
      {shown.map((a, i) => {
        const row = drag.rowProps(i);
        const id = inboxPageId(a.id);
        const label = accountName(a);
        return (
          <li key={a.id} {...(many ? row : {})}>
            <button type="button" class="settings-nav-item" aria-current={page === id ? "page" : undefined} onClick={() => open(id)}>
              <Avatar name={a.email} address={a.email} size="xs" hue={accountHue(a)} />
              <span class="settings-nav-label">{label}</span>
              {many && <Icon icon={GripVertical} size="xs" class="nav-grip" />}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
