import type { JSX } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Bell, BellRing, Check, Clock, Lock, LockOpen, Maximize2, Minimize2, Paperclip, Send, TextCursorInput, Trash2, X, FileText } from "lucide-preact";
import { Avatar, ConfirmDialog, DropdownMenu, Icon, IconButton, MenuItem, MenuSep, ProblemLine, Spinner } from "../components";
import { RichTextEditor, readFileAsDataUrl, type Handle, type LiveTyper } from "../editor";
import { useSettings } from "../frame/SettingsContext";
import type { ComposeStart } from "../frame/slots";
import type { Account, Addr, Draft, DraftAttachment, PgpCanEncrypt } from "../generated/records";
import { translate } from "../i18n";
import { shortcutText } from "../i18n/shortcuts";
import { api, fileSize, pgpApi, registerFlusher } from "../lib";
import { toCommandError } from "../lib/errors";
import { DateTimeDialog, LaterChoiceItems } from "../later";
import { MessageFrame } from "../message";
import { type CommitHandle, RecipientField } from "./RecipientField";
import { isPlausibleAddress } from "./recipients";
import { isEmptyNewMessage, mentionsAttachment, signatureFor, swapSignature } from "./draft";
import { AiRow, PolishMenu, UndoAiButton, UseAiButton, useComposeAi } from "./aiWriting";
import "./compose.css";

/** A pause in changes this long stores the draft. */
export const SAVE_AFTER_MS = 800;
/** Where the device remembers whether the formatting toolbar is shown ("on" shows it). */
export const composerToolsKey = "tobri.composer-tools";

/** A problem line; `recipients` marks the one the recipient check wrote, which follows the fields. */
export type Problem = { text: string; code?: string; recipients?: true };
type Template = { id: string; name: string; body: string };

export type ComposeWindowProps = {
  draftId: number;
  accounts: Account[];
  initialProblem?: Problem | null;
  inline?: boolean;
  blankDrafts: Set<number>;
  /** What to do once the draft is loaded (a quick reply chosen in the reader). */
  start?: ComposeStart | null;
  /** A change of this counter takes the start again in the open window. */
  startAgain?: number;
  /** The start was taken: the host forgets it. */
  onStarted?: () => void;
  onClose: () => void;
  onSent: (warnings: string[]) => void;
  /** The draft was scheduled for that time (Unix seconds) and the window closed. */
  onScheduled?: (at: number) => void;
  onQueue: (draftId: number) => void;
  onOpenSettings: (accountId: number) => void;
  onLeft: () => void;
  onInboxGone: () => void;
  onSendDone?: () => void;
};

/** The "Remind me" choices: days after sending with no reply, or none. */
export const REMIND_CHOICES: { label: string; days: number | null }[] = [
  { label: "Don't remind me", days: null },
  { label: "After 1 day", days: 1 },
  { label: "After 3 days", days: 3 },
  { label: "After a week", days: 7 },
];

/** The "Remind me" button's tip for the draft's reminder days. */
export function remindTip(days: number | null | undefined): string {
  return days ? translate("Reminding after {0} days with no reply", { 0: days }) : translate("Remind me if there's no reply");
}

/** A pending question before the draft is thrown away or sent. */
type Confirm =
  | { kind: "discard" }
  | { kind: "attachment"; andFinish: boolean }
  | { kind: "plain"; andFinish: boolean; withoutFile: boolean };

/** One From choice: an account's own address (alias "") or one of its aliases. */
type Sender = { account: Account; alias: Addr | null };

const TITLES: Record<string, () => string> = {
  new: () => translate("New message"),
  reply: () => "Reply",
  reply_all: () => translate("Reply all"),
  forward: () => "Forward",
};

export function composeTitle(mode: string | undefined): string {
  return (TITLES[mode ?? ""] ?? TITLES["new"]!)();
}

/** What stops a send before anything goes: the first recipient that isn't an address, or none at all. */
function recipientProblem(d: Pick<Draft, "to" | "cc" | "bcc">): Problem | null {
  const everyone = [...d.to, ...d.cc, ...d.bcc];
  const bad = everyone.find((r) => !isPlausibleAddress(r));
  if (bad) return { text: translate("\"{0}\" doesn't look like an email address.", { 0: bad.address }), recipients: true };
  if (everyone.length === 0) return { text: translate("Add at least one person to send this to."), recipients: true };
  return null;
}

/** The addresses the encryption check is about: trimmed, lower-cased, no empty ones, each once. */
function recipientSet(d: Pick<Draft, "to" | "cc" | "bcc">): string[] {
  const all = [...d.to, ...d.cc, ...d.bcc].map((r) => r.address.trim().toLowerCase()).filter((a) => a !== "");
  return [...new Set(all)].sort();
}

function readToolsChoice(): boolean {
  try {
    return localStorage.getItem(composerToolsKey) === "on";
  } catch {
    return false;
  }
}

function storeToolsChoice(on: boolean): void {
  try {
    localStorage.setItem(composerToolsKey, on ? "on" : "off");
  } catch {
    // A device that keeps nothing shows the default next time; this window keeps the choice.
  }
}

export function ComposeWindow(props: ComposeWindowProps) {
  const { draftId: id, accounts, inline = false, blankDrafts } = props;
  const { settings } = useSettings();
  // The host's latest callbacks and settings, for work that outlives a render.
  const latest = useRef(props);
  latest.current = props;
  const settingsNow = useRef(settings);
  settingsNow.current = settings;

  const [draft, setDraft] = useState<Draft | null>(null);
  const [loaded, setLoaded] = useState<"loading" | "ok" | "failed">("loading");
  const working = useRef<Draft | null>(null);
  const dirty = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastSave = useRef<Promise<unknown>>(Promise.resolve());
  const closed = useRef(false);
  const alive = useRef(true);
  const sendingNow = useRef(false);
  const [sending, setSending] = useState(false);
  const schedulingNow = useRef(false);
  const [scheduling, setScheduling] = useState(false);
  const [pickingTime, setPickingTime] = useState(false);
  const [adding, setAdding] = useState(0);
  const addingNow = useRef(0);
  const [problem, setProblem] = useState<Problem | null>(props.initialProblem ?? null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [saved, setSaved] = useState(false);
  const [touched, setTouched] = useState(false);
  const touchedNow = useRef(false);
  const [showCopies, setShowCopies] = useState(false);
  const [showEarlier, setShowEarlier] = useState(false);
  const [fullScreen, setFullScreen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [tools, setTools] = useState(readToolsChoice);
  const [templates, setTemplates] = useState<{ mine: Template[]; team: Template[] }>({ mine: [], team: [] });
  const [pgp, setPgp] = useState<PgpCanEncrypt>({ own_key: false, missing: [] });
  const pgpRound = useRef(0);
  const chooser = useRef<HTMLInputElement>(null);
  // Each recipient field's commit of its typed text: sending, scheduling and closing run them first.
  const commitTo: CommitHandle = useRef(null);
  const commitCc: CommitHandle = useRef(null);
  const commitBcc: CommitHandle = useRef(null);
  const commitTyped = () => {
    for (const commit of [commitTo, commitCc, commitBcc]) commit.current?.();
  };
  const root = useRef<HTMLDivElement>(null);
  const replaceBody: Handle<(html: string) => void> = useRef(null);
  const typer: Handle<() => LiveTyper> = useRef(null);
  // The host's start waits here until the body can take it (the editor hands over its insert step
  // only once it has drawn, a few paints after the draft arrived) and no AI request runs.
  const startWork = useRef<ComposeStart | null>(null);
  const takeStart = useRef<() => void>(() => undefined);
  const insertText = useMemo<Handle<(text: string) => void>>(() => {
    let put: ((text: string) => void) | null = null;
    return {
      get current() {
        return put;
      },
      set current(given) {
        put = given;
        if (given) setTimeout(() => takeStart.current(), 0);
      },
    };
  }, []);

  const show = (d: Draft) => {
    working.current = d;
    if (alive.current) setDraft(d);
  };

  const touch = () => {
    blankDrafts.delete(id);
    touchedNow.current = true;
    setTouched(true);
  };

  const showFailure = (e: unknown) => {
    const err = toCommandError(e);
    if (alive.current) setProblem({ text: err.message, code: err.code });
  };

  const ai = useComposeAi({
    working,
    alive,
    touch,
    clearProblem: () => setProblem(null),
    showFailure,
    insert: insertText,
    replace: replaceBody,
    typer,
    afterWork: () => setTimeout(() => takeStart.current(), 0),
  });

  takeStart.current = () => {
    const start = startWork.current;
    const put = insertText.current;
    if (start === null || !put || !alive.current || closed.current || ai.isBusy()) return;
    startWork.current = null;
    if ("note" in start) {
      void ai.write(start.note);
      return;
    }
    touch();
    put(start.text);
  };

  const cancelTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  /** Stores the working copy when it changed; the failure is the caller's to show or drop. */
  const save = (): Promise<void> => {
    cancelTimer();
    const d = working.current;
    if (!d || !dirty.current || closed.current) return lastSave.current.then(() => undefined, () => undefined);
    dirty.current = false;
    const run = api
      .draftSave({
        id: d.id,
        account_id: d.account_id,
        from_address: d.from_address,
        to: d.to,
        cc: d.cc,
        bcc: d.bcc,
        subject: d.subject,
        html: d.html,
        text: d.text,
        encrypt: d.encrypt ?? false,
        sign: d.sign ?? false,
        allow_plain: d.plain_ok ?? false,
      })
      .then(
        () => {
          if (alive.current && !dirty.current) setSaved(true);
        },
        (e: unknown) => {
          // Not stored: the next save (a change, a send, the close) must try again.
          dirty.current = true;
          throw e;
        },
      );
    lastSave.current = run;
    return run;
  };

  /** The one step every change of the user goes through. */
  const update = (fields: Partial<Draft>, redraw = true) => {
    const d = working.current;
    if (!d || closed.current) return;
    touch();
    working.current = { ...d, ...fields };
    // A line about the recipients says what is wrong with them now: gone once they are right.
    if (fields.to || fields.cc || fields.bcc) setProblem((p) => (p?.recipients ? recipientProblem(working.current!) : p));
    if (redraw) setDraft(working.current);
    dirty.current = true;
    setSaved(false);
    cancelTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      save().catch(() => undefined);
    }, SAVE_AFTER_MS);
  };

  // Opening: the draft, the templates; the window never makes a draft of its own.
  useEffect(() => {
    api.draftGet(id).then(
      (d: Draft) => {
        if (!alive.current && closed.current) return;
        show(d);
        setLoaded("ok");
        if (d.cc.length > 0 || d.bcc.length > 0) setShowCopies(true);
        if (d.send_problem) setProblem((p) => p ?? { text: d.send_problem! });
      },
      (e: unknown) => {
        showFailure(e);
        setLoaded("failed");
      },
    );
    const list = (answer: unknown): Template[] => (Array.isArray(answer) ? (answer as Template[]) : []);
    api.myTemplates().then(
      (t: unknown) => setTemplates((was) => ({ ...was, mine: list(t) })),
      () => undefined,
    );
    api.teamTemplates().then(
      (t: unknown) => setTemplates((was) => ({ ...was, team: list(t) })),
      () => undefined,
    );
    const stopFlusher = registerFlusher(() => (closed.current ? Promise.resolve() : save()));
    return () => {
      stopFlusher();
      cancelTimer();
      alive.current = false;
      const d = working.current;
      if (closed.current || !d) return;
      // Going away (closed and kept, or replaced by the host): the last word is stored first.
      const finish = blankDrafts.has(id) ? api.draftDiscard(id) : lastSave.current.catch(() => undefined).then(save);
      finish.then(
        () => latest.current.onLeft(),
        () => latest.current.onLeft(),
      );
    };
  }, [id]);

  // The host's start, once the draft is loaded and again whenever the host raises startAgain.
  useEffect(() => {
    const start = latest.current.start;
    if (loaded !== "ok" || !start || closed.current) return;
    latest.current.onStarted?.();
    startWork.current = start;
    setTimeout(() => takeStart.current(), 0);
  }, [loaded, props.startAgain ?? 0]);

  // A draft whose inbox went away is no longer this window's to store or throw away.
  useEffect(() => {
    if (!draft || closed.current) return;
    if (!accounts.some((a) => a.id === draft.account_id)) {
      closed.current = true;
      cancelTimer();
      latest.current.onInboxGone();
    }
  }, [accounts, draft?.account_id]);

  // The encryption check, asked again whenever the inbox or the set of recipients changes.
  const recipientsKey = draft ? `${draft.account_id}|${recipientSet(draft).join(",")}` : "";
  useEffect(() => {
    if (!draft) return;
    const mine = ++pgpRound.current;
    pgpApi.canEncrypt(draft.account_id, recipientSet(draft)).then(
      (answer: PgpCanEncrypt) => {
        if (mine === pgpRound.current && alive.current) setPgp(answer);
      },
      // The previous answer stays.
      () => undefined,
    );
  }, [recipientsKey]);

  // An inline window keeps its end in sight while it settles and whenever it grows past the page.
  useEffect(() => {
    if (!inline || !draft) return;
    const el = root.current;
    if (!el) return;
    const reveal = () => el.scrollIntoView?.({ block: "end" });
    reveal();
    const timers = [setTimeout(reveal, 300), setTimeout(reveal, 1200)];
    let grow: ResizeObserver | null = null;
    const armed = setTimeout(() => {
      if (typeof ResizeObserver === "undefined") return;
      grow = new ResizeObserver(() => {
        if (el.getBoundingClientRect().bottom > window.innerHeight) reveal();
      });
      grow.observe(el);
    }, 1200);
    return () => {
      timers.forEach(clearTimeout);
      clearTimeout(armed);
      grow?.disconnect();
    };
  }, [inline, draft !== null]);

  const close = () => {
    commitTyped();
    alive.current = false;
    const d = working.current;
    if (d && !closed.current) {
      if (isEmptyNewMessage(d) || blankDrafts.has(id)) {
        closed.current = true;
        cancelTimer();
        api.draftDiscard(id).catch(() => undefined);
      } else {
        save().catch(() => undefined);
      }
    }
    latest.current.onClose();
  };

  const discard = async () => {
    alive.current = false;
    closed.current = true;
    cancelTimer();
    try {
      await api.draftDiscard(id);
    } catch (e) {
      closed.current = false;
      alive.current = true;
      showFailure(e);
      setConfirm(null);
      return;
    }
    latest.current.onClose();
  };

  const stopSending = () => {
    sendingNow.current = false;
    if (alive.current) setSending(false);
  };

  /** Marks the send as running and stores the draft first; false (the problem shown) when that failed. */
  const startSending = async (): Promise<boolean> => {
    sendingNow.current = true;
    setSending(true);
    setProblem(null);
    try {
      await save();
      return true;
    } catch (e) {
      showFailure(e);
      stopSending();
      return false;
    }
  };

  const finishSend = async (force: boolean, andFinish: boolean) => {
    try {
      const answer = await api.sendDraft(id, force);
      closed.current = true;
      latest.current.onSent(answer?.warnings ?? []);
      if (andFinish) latest.current.onSendDone?.();
    } catch (e) {
      showFailure(e);
      stopSending();
    }
  };

  const send = async (andFinish: boolean, fileCheckPassed = false) => {
    // An address still being typed goes with the message, or stops it as one that isn't right.
    commitTyped();
    touchedNow.current = true;
    setTouched(true);
    const d = working.current;
    if (!d || sendingNow.current || schedulingNow.current || closed.current) return;
    if (!fileCheckPassed && d.attachments.length === 0 && addingNow.current === 0 && mentionsAttachment(d.subject, d.text)) {
      setConfirm({ kind: "attachment", andFinish });
      return;
    }
    const wrong = recipientProblem(d);
    if (wrong) {
      setProblem(wrong);
      return;
    }
    if (d.from_encrypted && !d.encrypt && !d.plain_ok) {
      setConfirm({ kind: "plain", andFinish, withoutFile: fileCheckPassed });
      return;
    }
    if (!(await startSending())) return;
    const undoSeconds = Number(settingsNow.current["undo_send"] ?? "0");
    if (undoSeconds > 0) {
      closed.current = true;
      latest.current.onQueue(id);
      if (andFinish) latest.current.onSendDone?.();
      return;
    }
    await finishSend(false, andFinish);
  };

  /** Saves, schedules and closes; a failure leaves the window open with the error and its code. */
  const schedule = async (at: number) => {
    commitTyped();
    const d = working.current;
    if (!d || sendingNow.current || schedulingNow.current || closed.current) return;
    // It goes later without anyone to ask: what would stop it then stops it now.
    const wrong = recipientProblem(d);
    if (wrong) {
      setProblem(wrong);
      return;
    }
    schedulingNow.current = true;
    setScheduling(true);
    setProblem(null);
    try {
      await save();
      await api.scheduleDraft(id, at);
      closed.current = true;
      blankDrafts.delete(id);
      latest.current.onScheduled?.(at);
    } catch (e) {
      showFailure(e);
    } finally {
      schedulingNow.current = false;
      if (alive.current) setScheduling(false);
    }
  };

  /** The reminder is stored on its own, without saving the rest first. */
  const remind = async (days: number | null) => {
    const d = working.current;
    if (!d || closed.current) return;
    try {
      const back = (await api.draftRemind(id, days)) as Draft;
      if (!alive.current || !working.current) return;
      working.current = { ...working.current, remind_days: back.remind_days ?? null };
      setDraft(working.current);
    } catch (e) {
      showFailure(e);
    }
  };

  const sendAnyway = async () => {
    if (sendingNow.current || closed.current) return;
    touchedNow.current = true;
    setTouched(true);
    if (await startSending()) await finishSend(true, false);
  };

  const takeAttachments = (attachments: DraftAttachment[]) => {
    const d = working.current;
    if (d) show({ ...d, attachments });
  };

  const addFiles = async (files: File[]) => {
    if (files.length === 0 || !working.current || closed.current) return;
    setProblem(null);
    touch();
    addingNow.current += files.length;
    setAdding(addingNow.current);
    for (const file of files) {
      try {
        await save();
        const url = await readFileAsDataUrl(file);
        const got: Draft = await api.draftAddAttachment(id, file.name, file.type || "application/octet-stream", url.slice(url.indexOf(",") + 1));
        takeAttachments(got.attachments);
      } catch (e) {
        showFailure(e);
      } finally {
        addingNow.current -= 1;
        if (alive.current) setAdding(addingNow.current);
      }
    }
  };

  const removeAttachment = async (attachment: DraftAttachment) => {
    try {
      await save();
      const got: Draft = await api.draftRemoveAttachment(id, attachment.id);
      takeAttachments(got.attachments);
    } catch (e) {
      showFailure(e);
    }
  };

  const senders = useMemo<Sender[]>(
    () => accounts.flatMap((account) => [{ account, alias: null }, ...account.prefs.aliases.map((alias) => ({ account, alias }))]),
    [accounts],
  );

  const chooseSender = (sender: Sender) => {
    const d = working.current;
    if (!d) return;
    const before = accounts.find((a) => a.id === d.account_id);
    update({ account_id: sender.account.id, from_address: sender.alias?.address ?? "" });
    if (before && before.id !== sender.account.id) {
      const swapped = swapSignature(d.html, signatureFor(before, d.mode), signatureFor(sender.account, d.mode));
      if (swapped !== null) replaceBody.current?.(swapped);
    }
  };

  // Taken before the body sees it, where the same keys would put in a line break.
  const onKeyDownCapture = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey) || confirm) return;
    event.preventDefault();
    event.stopPropagation();
    void send(event.shiftKey && latest.current.onSendDone !== undefined);
  };

  // An inner control that used Escape (the link row, the suggestions) has marked it as taken.
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || confirm) return;
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  };

  const title = composeTitle(draft?.mode);
  const role = inline ? "region" : "dialog";

  if (loaded === "loading") return null;
  if (!draft) {
    return (
      <div ref={root} class={`compose compose-small${inline ? " compose-inline" : " compose-floating"}`} role={role} aria-label={title} onKeyDown={onKeyDown}>
        <div class="compose-head">
          <span class="compose-title">{title}</span>
          <span class="compose-gap" />
          <IconButton small icon={X} label={translate("Close")} shortcut="esc" action={() => latest.current.onClose()} />
        </div>
        <ProblemLine text={problem?.text} />
      </div>
    );
  }

  const account = accounts.find((a) => a.id === draft.account_id);
  const hasAlias = (account?.prefs.aliases.length ?? 0) > 0;
  const fromRow = senders.length > 1 && (!inline || hasAlias);
  const fromAddress = draft.from_address || account?.email || "";
  const copiesEmpty = draft.cc.length === 0 && draft.bcc.length === 0;
  const showSubject = !inline || draft.mode === "forward";
  const everyoneCount = draft.to.length + draft.cc.length + draft.bcc.length;
  const encryptTip = draft.encrypt
    ? translate("Encrypted: only the people it's to can read it")
    : pgp.missing.length === 0 && everyoneCount > 0
      ? translate("Encrypt: everyone here can read encrypted email")
      : translate("Encrypt");
  const showDiscard = touched || (!blankDrafts.has(id) && !isEmptyNewMessage(draft));
  const spellCheck = settings["spell_check"] === "on";
  // Written out as text: a false value would otherwise drop the attribute, leaving the default on.
  const spelling: Record<string, string> = { spellcheck: spellCheck ? "true" : "false" };
  const allTemplates = [...templates.mine, ...templates.team];
  const settingsLink = problem?.code === "smtp_auth" || problem?.code === "smtp_connect";
  const anywayLink = problem?.code === "teammate_replied" || problem?.code === "teammate_sending";
  const aiOn = ai.available && settings["ai_replies"] === "on";
  const useAi = aiOn && draft.mode !== "forward";
  // Before the first piece: over an empty body the overlay, above a body with text a line.
  const waiting = ai.busy && !ai.streaming;
  const bodyEmpty = (working.current?.text ?? draft.text).trim() === "";

  const frame = (
    <div
      ref={root}
      class={`compose${inline ? " compose-inline" : " compose-floating"}${fullScreen ? " compose-full" : ""}${dragging ? " compose-drop" : ""}`}
      role={role}
      aria-label={title}
      data-font={settings["font"] || undefined}
      data-font-size={settings["font_size"] || undefined}
      onKeyDownCapture={onKeyDownCapture}
      onKeyDown={onKeyDown}
      onDragOver={(event) => {
        if (!event.dataTransfer?.types.includes("Files")) return;
        event.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(event) => {
        if (event.target === root.current) setDragging(false);
      }}
      onDrop={(event) => {
        const files = [...(event.dataTransfer?.files ?? [])];
        setDragging(false);
        if (files.length === 0) return;
        event.preventDefault();
        void addFiles(files);
      }}
    >
      <div class="compose-head">
        <span class="compose-title">{title}</span>
        {!fromRow && (
          <span class="compose-from-note">
            {translate("from ")}
            {fromAddress}
          </span>
        )}
        {saved && <span class="compose-saved">{translate("Draft saved")}</span>}
        <span class="compose-gap" />
        {!inline && (
          <IconButton
            small
            icon={fullScreen ? Minimize2 : Maximize2}
            label={fullScreen ? translate("Exit full screen") : translate("Full screen")}
            action={() => setFullScreen((f) => !f)}
          />
        )}
        <IconButton small icon={X} label={translate("Close")} shortcut="esc" action={() => close()} />
      </div>
      {draft.made_by_ai && <div class="compose-ai-note">{translate("An AI tool you connected wrote this. Read it carefully before you send it.")}</div>}
      {fromRow && (
        <div class="compose-row compose-from">
          <span class="recipient-label">{translate("From")}</span>
          <DropdownMenu
            label={translate("Send from")}
            trigger={(p) => (
              <button type="button" class="compose-from-button" {...p}>
                {fromAddress}
              </button>
            )}
          >
            {(closeMenu) =>
              senders.map((s) => {
                const address = s.alias?.address ?? s.account.email;
                const on = s.account.id === draft.account_id && (s.alias?.address ?? "") === draft.from_address;
                return (
                  <MenuItem
                    key={`${s.account.id}:${address}`}
                    label={address}
                    leading={<Avatar name={s.alias?.name || s.account.display_name || address} address={address} size="xs" />}
                    trailing={on ? <Icon icon={Check} size="s" /> : undefined}
                    action={() => {
                      closeMenu();
                      chooseSender(s);
                    }}
                  />
                );
              })
            }
          </DropdownMenu>
        </div>
      )}
      <RecipientField
        label={translate("To")}
        accountId={draft.account_id}
        value={draft.to}
        autoFocus={draft.to.length === 0}
        onChange={(to) => update({ to })}
        commit={commitTo}
        action={
          <button type="button" class="link-btn compose-copies" onClick={() => setShowCopies(!(showCopies && copiesEmpty))}>
            {showCopies && copiesEmpty ? translate("Hide Cc Bcc") : translate("Cc Bcc")}
          </button>
        }
      />
      {showCopies && (
        <>
          <RecipientField label={translate("Cc")} accountId={draft.account_id} value={draft.cc} onChange={(cc) => update({ cc })} commit={commitCc} />
          <RecipientField label={translate("Bcc")} accountId={draft.account_id} value={draft.bcc} onChange={(bcc) => update({ bcc })} commit={commitBcc} />
        </>
      )}
      {showSubject && (
        <label class="compose-row compose-subject">
          <span class="recipient-label">{translate("Subject")}</span>
          <input
            class="compose-subject-input"
            type="text"
            name="Subject"
            aria-label={translate("Subject")}
            {...spelling}
            value={draft.subject}
            onInput={(event) => update({ subject: event.currentTarget.value })}
          />
        </label>
      )}
      {useAi && ai.instruction !== null && <AiRow ai={ai} reply={draft.parent_message_id != null} />}
      <RichTextEditor
        initial={draft.html}
        autoFocus={draft.to.length > 0}
        spellCheck={spellCheck}
        toolbar={tools}
        replace={replaceBody}
        insert={insertText}
        typer={typer}
        busy={waiting && bodyEmpty ? translate("Writing your reply") : undefined}
        onChange={(html, text) => update({ html, text }, false)}
        onProblem={(text) => setProblem({ text })}
        onDropFiles={(files) => void addFiles(files)}
        belowText={
          draft.quoted_html || draft.quoted_text ? (
            <div class="compose-earlier">
              <button type="button" class="link-btn" aria-expanded={showEarlier} onClick={() => setShowEarlier((s) => !s)}>
                {showEarlier ? translate("Hide the earlier message") : translate("Show the earlier message")}
              </button>
              {showEarlier && <MessageFrame html={draft.quoted_html} text={draft.quoted_text} />}
            </div>
          ) : undefined
        }
        aboveToolbar={
          <>
            {waiting && !bodyEmpty && (
              <div class="compose-tip" role="status">
                {translate("Writing your reply… It shows up above in a few seconds, for you to check before sending.")}
              </div>
            )}
            {(draft.attachments.length > 0 || adding > 0) && (
              <div class="compose-files">
                {draft.attachments.map((a) => (
                  <span key={a.id} class="chip compose-file" data-tip={a.name}>
                    <Icon icon={FileText} size="xs" />
                    <span class="chip-label">{a.name}</span>
                    <span class="compose-file-size">{fileSize(a.size)}</span>
                    <button
                      type="button"
                      class="chip-remove"
                      aria-label={translate("Remove {name}", { name: a.name })}
                      onClick={() => void removeAttachment(a)}
                    >
                      <Icon icon={X} size="xs" />
                    </button>
                  </span>
                ))}
                {adding > 0 && <span class="chip compose-file compose-adding">{translate("Adding…")}</span>}
              </div>
            )}
            <ProblemLine text={problem?.text}>
              {settingsLink ? (
                <button type="button" class="link-btn" onClick={() => latest.current.onOpenSettings(working.current?.account_id ?? draft.account_id)}>
                  {translate("Check the outgoing server settings")}
                </button>
              ) : anywayLink ? (
                <button type="button" class="link-btn" disabled={sending} onClick={() => void sendAnyway()}>
                  {translate("Send anyway")}
                </button>
              ) : null}
            </ProblemLine>
          </>
        }
      />
      {draft.encrypt && pgp.missing.length > 0 && (
        <div class="compose-tip" role="status">
          {translate("There's no encryption key for {who}, so they couldn't read it. Remove them, or turn encryption off.", { who: pgp.missing.join(", ") })}
        </div>
      )}
      <div class="compose-foot">
        <button
          type="button"
          class="btn btn-primary compose-send"
          disabled={sending || adding > 0}
          data-tip={latest.current.onSendDone ? translate("Send. Add ⇧ to archive and open the next one") : translate("Send")}
          data-tip-key={shortcutText("mod+↩")}
          onClick={(event) => void send(event.shiftKey && latest.current.onSendDone !== undefined)}
        >
          <Icon icon={Send} size="s" />
          {sending ? translate("Sending…") : translate("Send")}
        </button>
        <IconButton icon={Paperclip} label={translate("Attach")} action={() => chooser.current?.click()} />
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          aria-label={translate("Attach files")}
          onChange={(event) => {
            const files = [...(event.currentTarget.files ?? [])];
            event.currentTarget.value = "";
            void addFiles(files);
          }}
        />
        {latest.current.onScheduled && (
          <DropdownMenu
            label={translate("Send later")}
            trigger={(p) => (
              <button type="button" {...p} class="icon-btn" aria-label={translate("Send later")} data-tip={translate("Send later")} disabled={sending || scheduling}>
                {scheduling ? <Spinner /> : <Icon icon={Clock} size="m" />}
              </button>
            )}
          >
            {(closeMenu) => <LaterChoiceItems close={closeMenu} pick={(at) => void schedule(at)} other={() => setPickingTime(true)} />}
          </DropdownMenu>
        )}
        {pgp.own_key && (
          <button
            type="button"
            class={`btn btn-secondary compose-encrypt${draft.encrypt ? " compose-encrypt-on" : ""}`}
            aria-pressed={draft.encrypt}
            data-tip={encryptTip}
            onClick={() => update({ encrypt: !draft.encrypt, sign: !draft.encrypt })}
          >
            <Icon icon={draft.encrypt ? Lock : LockOpen} size="s" />
            {draft.encrypt ? translate("Encrypted") : translate("Encrypt")}
          </button>
        )}
        <DropdownMenu
          label={translate("Remind me if there's no reply")}
          trigger={(p) => (
            <button
              type="button"
              {...p}
              class={`icon-btn${draft.remind_days ? " icon-btn-on" : ""}`}
              aria-label={translate("Remind me if there's no reply")}
              aria-pressed={Boolean(draft.remind_days)}
              data-tip={remindTip(draft.remind_days)}
            >
              <Icon icon={draft.remind_days ? BellRing : Bell} size="m" />
            </button>
          )}
        >
          {(closeMenu) => (
            <>
              {REMIND_CHOICES.map((c) => (
                <MenuItem
                  key={c.label}
                  label={translate(c.label)}
                  trailing={(draft.remind_days ?? null) === c.days ? <Icon icon={Check} size="s" /> : undefined}
                  action={() => {
                    closeMenu();
                    void remind(c.days);
                  }}
                />
              ))}
            </>
          )}
        </DropdownMenu>
        {allTemplates.length > 0 && (
          <DropdownMenu label={translate("Templates")} trigger={(p) => (
              <button type="button" {...p} class="icon-btn" aria-label={translate("Templates")} data-tip={translate("Templates")}>
                <Icon icon={FileText} size="m" />
              </button>
            )}
          >
            {(closeMenu) => {
              const items = (list: Template[], group: string) =>
                list.map((t) => (
                  <MenuItem
                    key={`${group}:${t.id}`}
                    label={t.name}
                    action={() => {
                      closeMenu();
                      insertText.current?.(t.body);
                    }}
                  />
                ));
              return (
                <>
                  {items(templates.mine, "mine")}
                  {templates.mine.length > 0 && templates.team.length > 0 && <MenuSep />}
                  {items(templates.team, "team")}
                </>
              );
            }}
          </DropdownMenu>
        )}
        {useAi && <UseAiButton ai={ai} />}
        {aiOn && <PolishMenu ai={ai} />}
        <UndoAiButton ai={ai} />
        <IconButton
          icon={TextCursorInput}
          label={tools ? translate("Hide formatting") : translate("Formatting")}
          pressed={tools}
          action={() => {
            storeToolsChoice(!tools);
            setTools(!tools);
          }}
        />
        <span class="compose-gap" />
        {showDiscard && <IconButton icon={Trash2} label={translate("Discard")} action={() => setConfirm({ kind: "discard" })} />}
      </div>
      {pickingTime && (
        <DateTimeDialog
          title={translate("Send later")}
          confirmLabel={translate("Schedule")}
          note={translate("It goes when the time comes, as long as this app is open then. If it isn't, it goes when you next open it.")}
          pick={(at) => {
            setPickingTime(false);
            void schedule(at);
          }}
          close={() => setPickingTime(false)}
        />
      )}
      {confirm?.kind === "discard" && (
        <ConfirmDialog
          title={translate("Throw this draft away?")}
          body={translate("What you've written and any attached files will be gone.")}
          confirmLabel={translate("Yes, discard")}
          keepLabel={translate("Keep")}
          danger
          confirm={() => void discard()}
          keep={() => setConfirm(null)}
        />
      )}
      {confirm?.kind === "attachment" && (
        <ConfirmDialog
          title={translate("Send without an attachment?")}
          body={translate("Your message talks about an attachment, but nothing is attached yet.")}
          confirmLabel={translate("Send anyway")}
          keepLabel={translate("Attach a file")}
          confirm={() => {
            const { andFinish } = confirm;
            setConfirm(null);
            void Promise.resolve().then(() => send(andFinish, true));
          }}
          keep={() => {
            setConfirm(null);
            chooser.current?.click();
          }}
        />
      )}
      {confirm?.kind === "plain" && (
        <ConfirmDialog
          title={translate("Send without encryption?")}
          body={translate("This includes words from an encrypted email. Sent unencrypted, anyone who handles the email on the way could read them.")}
          confirmLabel={translate("Send unencrypted")}
          keepLabel={translate("Keep it encrypted")}
          danger
          confirm={() => {
            const { andFinish, withoutFile } = confirm;
            setConfirm(null);
            setAnswer({ plain_ok: true });
            void Promise.resolve().then(() => send(andFinish, withoutFile));
          }}
          keep={() => {
            setConfirm(null);
            setAnswer({ encrypt: true, sign: true });
          }}
        />
      )}
    </div>
  );

  /** The answers of the encryption question: stored with the save before sending, no timer. */
  function setAnswer(fields: Partial<Draft>) {
    const d = working.current;
    if (!d) return;
    show({ ...d, ...fields });
    dirty.current = true;
  }

  if (inline) return frame;
  // One wrapper either way: a wrapper added only for full screen would rebuild the window under it,
  // and the body's editor would start again from the last drawn draft, losing what was typed since.
  return (
    <div
      class={fullScreen ? "compose-backdrop" : "compose-layer"}
      onClick={(event) => fullScreen && event.target === event.currentTarget && setFullScreen(false)}
    >
      {frame}
    </div>
  );
}
