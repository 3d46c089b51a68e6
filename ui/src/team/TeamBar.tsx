// Who has a shared conversation: a button that names them (or says it is done) with the menu to
// take it, hand it to a teammate, give it back to nobody, mark it done or reopen it, and the
// teammates who are looking at it too. Every hand-over names the assignee this bar showed, so a
// teammate's change made meanwhile is refused instead of overwritten; afterwards, success or
// not, the view is loaded again and shows whoever has it now.
import { Check, Plus } from "lucide-preact";
import { Avatar, DropdownMenu, Icon, MenuItem, MenuSep, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api } from "../lib";
import { useBusyRun } from "../lib/useBusyRun";
import { assigneeOf, hereTooLine, type TeamConversation, type TeamView } from "./teamView";

export interface TeamBarProps {
  conversation: TeamConversation;
  view: TeamView;
  changed(): void;
}

export function TeamBar({ conversation, view, changed }: TeamBarProps) {
  const { busy, problem, run } = useBusyRun();
  const { account_id: accountId, thread_id: threadId } = conversation;
  const me = view.members.find((m) => m.user_id === view.me);
  const assignee = assigneeOf(view);
  const assigneeName = assignee ? (assignee.user_id === view.me ? translate("You") : assignee.email) : null;
  const label = view.done ? translate("Done") : (assigneeName ?? translate("Assign"));
  const hereToo = hereTooLine(view);

  // Success or not, the view is loaded again.
  const act = (action: () => Promise<unknown>) =>
    run(async () => {
      try {
        await action();
      } finally {
        changed();
      }
    });
  const assign = (userId: number | null) => act(() => api.teamAssign(accountId, threadId, view.assignee, userId));
  const setStatus = (status: "open" | "done") => act(() => api.teamSetStatus(accountId, threadId, status));

  const face = busy ? (
    <Spinner />
  ) : view.done ? (
    <Icon icon={Check} size="s" />
  ) : assignee ? (
    <Avatar name={assignee.email} address={assignee.email} size="xs" />
  ) : (
    <Icon icon={Plus} size="s" />
  );

  return (
    <div class="team-bar">
      <DropdownMenu
        label={translate("Assign")}
        trigger={(t) => (
          <button type="button" class="team-assign" data-done={view.done ? "" : undefined} data-tip={translate("Who has this")} disabled={busy} {...t}>
            {face}
            <span class="team-assign-label">{label}</span>
          </button>
        )}
      >
        {(close) => {
          const pick = (action: () => void) => () => {
            close();
            action();
          };
          return (
            <>
              {view.assignee === null && me && (
                <MenuItem leading={<Avatar name={me.email} address={me.email} size="xs" />} label={translate("Take this")} action={pick(() => void assign(view.me))} />
              )}
              <MenuItem
                label={view.done ? translate("Reopen") : translate("Mark done")}
                action={pick(() => void setStatus(view.done ? "open" : "done"))}
              />
              <MenuSep />
              {view.members.map((m) => (
                <MenuItem
                  key={m.user_id}
                  leading={<Avatar name={m.email} address={m.email} size="xs" />}
                  label={m.user_id === view.me ? `${m.email}${translate(" (you)")}` : m.email}
                  trailing={m.user_id === view.assignee ? <Icon icon={Check} size="s" /> : undefined}
                  action={pick(() => void assign(m.user_id))}
                />
              ))}
              {view.assignee !== null && <MenuItem label={translate("Nobody yet")} action={pick(() => void assign(null))} />}
            </>
          );
        }}
      </DropdownMenu>
      {hereToo && (
        <span class="team-here">
          <span class="team-here-dot" aria-hidden="true" />
          {hereToo}
        </span>
      )}
      <ProblemLine text={problem} />
    </div>
  );
}
