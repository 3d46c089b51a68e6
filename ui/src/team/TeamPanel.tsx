// The team panel of a conversation in an inbox shared with a team, drawn by the reader under the
// subject: who has it, who else is here, who is replying, and the team notes. Whatever changes
// through it loads the view again and, through the frame, the lists.
import type { TeamPanelSlot } from "../frame/slots";
import { TeamBar } from "./TeamBar";
import { TeamNotes } from "./TeamNotes";
import { useTeamThreadWatch } from "./TeamThreadWatch";
import { replyingLine } from "./teamView";
import "./teamPanel.css";

export function TeamPanel({ conversation, tick, replying, changed }: TeamPanelSlot) {
  const watch = useTeamThreadWatch(conversation, tick, replying);
  const view = watch.view;
  if (!view) return null;
  const reload = () => {
    watch.reload();
    changed();
  };
  const replyingText = replyingLine(view);
  return (
    <div class="team-panel" data-team={view.team_name}>
      <TeamBar conversation={conversation} view={view} changed={reload} />
      {replyingText && (
        <p class="team-replying" role="status">
          {replyingText}
        </p>
      )}
      <TeamNotes conversation={conversation} view={view} changed={reload} />
    </div>
  );
}
