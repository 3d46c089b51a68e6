// AI writing in the compose window: a whole reply typed into the body while the model writes it
// (or a new message written from a note), and polishing what the user wrote with one undo. The
// window owns the draft and the body; this holds the AI's own state and asks the body's handles
// to change the text. Nothing here sends: the user reads what the AI wrote and presses Send.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Sparkles, Undo2, WandSparkles } from "lucide-preact";
import { DropdownMenu, Icon, MenuItem, Spinner } from "../components";
import { type Handle, hasRichMarks, type LiveTyper, textToHtml } from "../editor";
import type { Draft } from "../generated/records";
import { translate } from "../i18n";
import { api } from "../lib";

/** The ways of polishing the menu offers: the value sent as `how` and its label. */
export const PolishChoices: { how: string; label: string }[] = [
  { how: "fix", label: "Fix spelling and grammar" },
  { how: "shorter", label: "Make it shorter" },
  { how: "formal", label: "More formal" },
  { how: "friendly", label: "Friendlier" },
];

/** The ready ideas for a reply, in order: the label and the instruction sent to the AI. */
export const ReplyIdeas: { label: string; instruction: string }[] = [
  { label: "Write it for me", instruction: "" },
  { label: "Yes", instruction: "Say yes, politely." },
  { label: "No", instruction: "Say no, politely." },
  { label: "Need more time", instruction: "Say I need a bit more time and will get back to them." },
  { label: "Ask for details", instruction: "Ask them for the details I need before I can answer." },
  { label: "Say thanks", instruction: "Thank them, warmly and briefly." },
];

/** What the AI writing needs of the window around it. */
export type AiWindow = {
  /** The working copy of the draft; null until it is loaded. */
  working: { current: Draft | null };
  /** False once the window closed or went away: a late answer is dropped. */
  alive: { current: boolean };
  /** Marks the window touched (the draft is the user's now). */
  touch: () => void;
  clearProblem: () => void;
  showFailure: (e: unknown) => void;
  insert: Handle<(text: string) => void>;
  replace: Handle<(html: string) => void>;
  typer: Handle<() => LiveTyper>;
  /** Runs when an AI request has ended, whichever way. */
  afterWork: () => void;
};

export type ComposeAi = ReturnType<typeof useComposeAi>;

export function useComposeAi(w: AiWindow) {
  const [available, setAvailable] = useState(false);
  // The AI row's instruction: null while the row is closed.
  const [instruction, setInstruction] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [streaming, setStreaming] = useState(false);
  const [undoCopy, setUndoCopy] = useState<string | null>(null);
  const win = useRef(w);
  win.current = w;

  // Read once: a window opened before an AI was connected offers it from the next window on.
  useEffect(() => {
    api.aiStatus().then(
      (status) => {
        if (win.current.alive.current) setAvailable(status?.has_key === true);
      },
      // Without an answer the AI controls stay hidden.
      () => undefined,
    );
  }, []);

  const begin = (): boolean => {
    if (busyNow.current) return false;
    busyNow.current = true;
    setBusy(true);
    win.current.clearProblem();
    return true;
  };

  const end = () => {
    busyNow.current = false;
    if (win.current.alive.current) {
      setBusy(false);
      setStreaming(false);
    }
    win.current.afterWork();
  };

  /** Writes the reply, or for a new message the whole email, from the instruction. */
  const write = async (note: string): Promise<void> => {
    const { working, alive, typer: typerHandle, insert } = win.current;
    const d = working.current;
    if (!d) return;
    const parent = d.parent_message_id;
    if (parent == null && note.trim() === "") return;
    if (!begin()) return;
    const typer = typerHandle.current?.() ?? null;
    let typed = "";
    try {
      let answer: string;
      if (parent != null) {
        const reply = await api.aiWriteReply(parent, note, (piece: string) => {
          if (!alive.current) return;
          setStreaming(true);
          typed += piece;
          typer?.add(piece);
        });
        answer = reply.reply;
      } else {
        answer = (await api.aiPolish(note, "write", d.account_id)).text;
      }
      if (!alive.current) return;
      // The controls come back now; the guard stays up until the typer has settled.
      setBusy(false);
      win.current.touch();
      setInstruction(null);
      if (!typer) {
        insert.current?.(answer);
        return;
      }
      // The model's last word may differ from what streamed: what only continues it is typed on,
      // and formatting the typer can't show, or a different text, replaces what it typed.
      const continues = answer.startsWith(typed);
      if (continues) typer.add(answer.slice(typed.length));
      await typer.end(continues && !hasRichMarks(answer) ? undefined : textToHtml(answer));
    } catch (e) {
      // What streamed goes unless the user changed it meanwhile.
      await typer?.end("");
      if (alive.current) win.current.showFailure(e);
    } finally {
      end();
    }
  };

  /** Rewrites the body's text in one of the PolishChoices; the body before it is kept for undo. */
  const polish = async (how: string): Promise<void> => {
    const d = win.current.working.current;
    if (!d || d.text.trim() === "") return;
    if (!begin()) return;
    try {
      const answer = await api.aiPolish(d.text, how, d.account_id);
      const { alive, working, replace } = win.current;
      if (!alive.current || !working.current) return;
      setUndoCopy(working.current.html);
      replace.current?.(textToHtml(answer.text));
      win.current.touch();
    } catch (e) {
      if (win.current.alive.current) win.current.showFailure(e);
    } finally {
      end();
    }
  };

  const undo = () => {
    if (undoCopy === null) return;
    win.current.replace.current?.(undoCopy);
    setUndoCopy(null);
  };

  return {
    available,
    instruction,
    busy,
    /** An AI request runs: a start from the host waits for it. */
    isBusy: () => busyNow.current,
    streaming,
    undoCopy,
    toggleRow: () => setInstruction((was) => (was === null ? "" : null)),
    setInstruction,
    write,
    polish,
    undo,
  };
}

/** The "Use AI" button, which opens and closes the AI row. */
export function UseAiButton({ ai }: { ai: ComposeAi }) {
  const open = ai.instruction !== null;
  return (
    <button
      type="button"
      class={`btn btn-secondary btn-sm compose-ai-button${open ? " compose-ai-button-on" : ""}`}
      aria-pressed={open}
      disabled={ai.busy}
      onClick={ai.toggleRow}
    >
      {ai.busy ? <Spinner /> : <Icon icon={Sparkles} size="s" />}
      {open ? translate("Hide AI") : translate("Use AI")}
    </button>
  );
}

/** The "Polish" menu over the body's text. */
export function PolishMenu({ ai }: { ai: ComposeAi }) {
  return (
    <DropdownMenu
      label={translate("Polish with AI")}
      trigger={(p) => (
        <button
          type="button"
          {...p}
          class="btn btn-secondary btn-sm compose-ai-button"
          aria-label={translate("Polish with AI")}
          data-tip={translate("Fix spelling, or change the length and tone, with AI")}
          disabled={ai.busy}
        >
          <Icon icon={WandSparkles} size="s" />
          {translate("Polish")}
        </button>
      )}
    >
      {(closeMenu) => (
        <>
          {PolishChoices.map((c) => (
            <MenuItem
              key={c.how}
              label={translate(c.label)}
              action={() => {
                closeMenu();
                void ai.polish(c.how);
              }}
            />
          ))}
        </>
      )}
    </DropdownMenu>
  );
}

/** "Undo AI change", while the body from before the last polish is kept. */
export function UndoAiButton({ ai }: { ai: ComposeAi }) {
  if (ai.undoCopy === null) return null;
  return (
    <button type="button" class="btn btn-secondary btn-sm compose-ai-button" disabled={ai.busy} onClick={ai.undo}>
      <Icon icon={Undo2} size="s" />
      {translate("Undo AI change")}
    </button>
  );
}

/** The AI row: the ready ideas for a reply, the instruction field and "Write". */
export function AiRow({ ai, reply }: { ai: ComposeAi; reply: boolean }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const instruction = ai.instruction ?? "";
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.isComposing) return;
    if (event.key === "Escape") {
      // Taken here: the window closes on an Escape nothing inside it used.
      event.preventDefault();
      ai.setInstruction(null);
    } else if (event.key === "Enter" && !(event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void ai.write(instruction);
    }
  };
  return (
    <div class="compose-ai-row">
      {reply && (
        <div class="compose-ai-ideas">
          {ReplyIdeas.map((idea) => (
            <button key={idea.label} type="button" class="chip compose-ai-idea" disabled={ai.busy} onClick={() => void ai.write(idea.instruction)}>
              {translate(idea.label)}
            </button>
          ))}
        </div>
      )}
      <div class="compose-ai-ask">
        <input
          ref={field}
          type="text"
          class="compose-ai-field"
          aria-label={translate("What should the reply say")}
          placeholder={
            reply
              ? translate("Or say what it should say, like: yes, Friday works")
              : translate("Say what the email should say, like: ask Ana about dinner on Saturday")
          }
          value={instruction}
          onInput={(event) => ai.setInstruction(event.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" class="btn btn-primary btn-sm compose-ai-write" disabled={ai.busy} onClick={() => void ai.write(instruction)}>
          {ai.busy && <Spinner />}
          {translate("Write")}
        </button>
      </div>
    </div>
  );
}
