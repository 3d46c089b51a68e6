// A shared conversation's team notes: private comments only the team sees, with @-mentions of
// teammates. The box grows with its text; Enter adds the note (or takes the first mention offered),
// Shift+Enter starts a new line, and an input method's composition keeps its own Enter. A note is
// sent with the members it mentions, and the box is emptied only if it still holds what was sent,
// so words typed while it went are kept.
import { Trash2 } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Avatar, IconButton, ProblemLine, Spinner } from "../components";
import { translate } from "../i18n";
import { api, fullDate, messageOf } from "../lib";
import { canDeleteNote, mentionedIds, mentionSuggestions, type TeamConversation, type TeamMember, type TeamView, withMention } from "./teamView";

export interface TeamNotesProps {
  conversation: TeamConversation;
  view: TeamView;
  changed(): void;
}

export function TeamNotes({ conversation, view, changed }: TeamNotesProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  // Set at once, so a second Enter before the redraw cannot send the note twice.
  const busy = useRef(false);
  // The box's text now, for the answer of a send that began with another.
  const current = useRef(text);
  current.current = text;
  const notes = view.comments;
  const suggestions = open ? mentionSuggestions(text, view.members, view.me) : [];

  // One row when empty, as tall as its text otherwise.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [text, open]);

  const openBox = () => {
    setOpen(true);
    requestAnimationFrame(() => box.current?.focus());
  };
  const closeBox = () => {
    setOpen(false);
    setText("");
  };
  const mention = (member: TeamMember) => {
    setText(withMention(current.current, member));
    box.current?.focus();
  };
  const send = async () => {
    const sent = current.current.trim();
    if (sent === "" || busy.current) return;
    busy.current = true;
    setSending(true);
    setProblem(null);
    try {
      await api.teamComment(conversation.account_id, conversation.thread_id, sent, mentionedIds(sent, view.members));
      if (current.current.trim() === sent) closeBox();
      changed();
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      busy.current = false;
      setSending(false);
    }
  };
  const remove = async (id: string) => {
    setProblem(null);
    try {
      await api.teamDeleteComment(id);
    } catch (e) {
      setProblem(messageOf(e));
    }
    changed();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && current.current === "") {
      // Only the box closes: not the conversation, nor a window around it.
      event.preventDefault();
      event.stopPropagation();
      closeBox();
      return;
    }
    if (event.key !== "Enter" || event.shiftKey || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    const first = suggestions[0];
    if (first) mention(first);
    else void send();
  };

  if (notes.length === 0 && !open) {
    return (
      <div class="team-notes team-notes-empty">
        <button type="button" class="btn btn-ghost btn-sm" onClick={openBox}>
          {translate("Add a team note")}
        </button>
        <span class="team-notes-hint">{translate("Only your team sees it")}</span>
      </div>
    );
  }

  return (
    <section class="team-notes" aria-label={translate("Team notes")}>
      <header class="team-notes-head">
        <h3>{translate("Team notes")}</h3>
        <span class="team-notes-hint">{translate("Only your team sees these")}</span>
      </header>
      {notes.length > 0 && (
        <ul class="team-note-list">
          {notes.map((note) => (
            <li key={note.id} class="team-note">
              <Avatar name={note.author} address={note.author} size="xs" />
              <div class="team-note-main">
                <div class="team-note-line">
                  <span class="team-note-author">{note.mine ? translate("You") : note.author}</span>
                  <span class="team-note-time">{fullDate(note.created_at)}</span>
                  {canDeleteNote(note, view.can_manage) && <IconButton small icon={Trash2} label={translate("Delete note")} action={() => void remove(note.id)} />}
                </div>
                <p class="team-note-text selectable">{note.text}</p>
              </div>
            </li>
          ))}
        </ul>
      )}
      {open ? (
        <div class="team-note-box">
          <textarea
            ref={box}
            class="input team-note-input"
            rows={1}
            aria-label={translate("Write a note for your team")}
            placeholder={translate("Write a note for your team")}
            value={text}
            onInput={(event) => setText((event.target as HTMLTextAreaElement).value)}
            onKeyDown={onKeyDown}
          />
          {suggestions.length > 0 && (
            <ul class="team-mentions" aria-label={translate("Mention someone")}>
              {suggestions.map((m) => (
                <li key={m.user_id}>
                  <button type="button" class="team-mention" onMouseDown={(event) => event.preventDefault()} onClick={() => mention(m)}>
                    <Avatar name={m.email} address={m.email} size="xs" />
                    <span>{m.email}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div class="team-note-actions">
            <button type="button" class="btn btn-primary btn-sm" disabled={sending || text.trim() === ""} onClick={() => void send()}>
              {sending && <Spinner />}
              {translate("Add note")}
            </button>
            <button type="button" class="btn btn-ghost btn-sm" onClick={closeBox}>
              {translate("Cancel")}
            </button>
            <span class="team-notes-hint">{translate("Enter adds the note · Shift+Enter starts a new line · @ mentions someone")}</span>
          </div>
        </div>
      ) : (
        <button type="button" class="btn btn-ghost btn-sm team-note-add" onClick={openBox}>
          {translate("Add a note")}
        </button>
      )}
      <ProblemLine text={problem} />
    </section>
  );
}
