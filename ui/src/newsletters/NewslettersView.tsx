// Newsletters: every sender that mails the user with a way out of their list, one line per sender
// of an organisation, on two tabs (still subscribed, and left). From here the user leaves one
// sender or many at once behind the undo toast (optionally moving their mail to Archive), opens a
// sender's mail, finishes the senders that can only be left on their website, and lets a left
// sender back in. The view's texts are fixed English; the grouping, the queue and the status
// cells are `./queue` and `./cells`.
import { Archive, Menu } from "lucide-preact";
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";
import { flyAway } from "../actions/flyAway";
import { UndoToast } from "../actions/Toasts";
import { AccountDot, Avatar, Dialog, IconButton, ProblemLine, Spinner, accountHue } from "../components";
import type { NewslettersPlace } from "../frame/frameState";
import { useSettings } from "../frame/SettingsContext";
import type { Account, Newsletter } from "../generated/records";
import { api, formatNumber, listDate, messageOf } from "../lib";
import { SearchBox } from "../search/SearchViews";
import { SortHeader, UnsubscribeStatus } from "./cells";
import { ASK_ABOVE, LINES, type Sort, type Tab, bulkPlan, canLeaveAny, inboxLabel, isLeft, listed, stuckOf } from "./listing";
import { type SenderGroup, type UnsubscribeQueue, countWords, groupRows, organisationOf, pageOnlyMessage, rowKey, rowName, rowsToLeave, unsubscribeQueue } from "./queue";
import "./newsletters.css";

/** The sender whose mail the host shows: every address of the line, in its account. */
export interface NewsletterSender {
  account_id: number;
  addresses: string[];
  name: string;
  folder_id: number;
}

export interface NewslettersViewProps {
  accounts: readonly Account[];
  /** Accounts whose last sync asked the user to sign in again. */
  signInNeeded: ReadonlySet<number>;
  /** Where the user was when they left for a sender's mail. */
  place?: NewslettersPlace;
  /** Where the host's Ctrl+F finds the search field. */
  searchRef?: { current: HTMLInputElement | null };
  inboxFolder: (accountId: number) => number | null | undefined;
  onOpen: (sender: NewsletterSender, place: NewslettersPlace) => void;
  onNotice: (text: string) => void;
  onPhoneNav?: () => void;
  /** The queue; the page's own unless a test gives one. */
  queue?: UnsubscribeQueue;
}

const nameOf = (g: SenderGroup) => rowName(g.summary);

export function NewslettersView({ accounts, signInNeeded, place, searchRef, inboxFolder, onOpen, onNotice, onPhoneNav, queue = unsubscribeQueue }: NewslettersViewProps) {
  const { settings } = useSettings();
  const [, redraw] = useReducer((n: number, _: number) => n + 1, 0);
  const [rows, setRows] = useState<Newsletter[] | null>(queue.cached);
  const [problem, setProblem] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>(place?.tab ?? "subscribed");
  const [sort, setSort] = useState<Sort>(place?.sort ?? "latest");
  const [query, setQuery] = useState(place?.query ?? "");
  const [lines, setLines] = useState(place?.rows ?? LINES);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [archiveToo, setArchiveToo] = useState(true);
  const [asking, setAsking] = useState(false);
  const scrollTo = useRef<number | null>(place?.scroll ?? null);
  const body = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement | null>(null);
  const alive = useRef(true);
  const latest = useRef({ inboxFolder, onNotice });
  latest.current = { inboxFolder, onNotice };

  // Loads asked for while one runs are coalesced into one more after it: a flush of thirty
  // senders asks once per answer.
  const loading = useRef<{ again: boolean } | null>(null);
  async function load(): Promise<void> {
    if (loading.current) {
      loading.current.again = true;
      return;
    }
    const run = { again: false };
    loading.current = run;
    try {
      const got = await api.newsletters();
      queue.cached = got;
      if (alive.current) {
        setRows(got);
        setProblem(null);
      }
    } catch (failure) {
      if (alive.current) setProblem(messageOf(failure));
    } finally {
      loading.current = null;
      if (run.again && alive.current) void load();
    }
  }

  useEffect(() => {
    alive.current = true;
    const uninstall = queue.install({
      refresh: (reload) => {
        redraw(0);
        if (reload) void load();
      },
      notice: (text) => latest.current.onNotice(text),
      inboxOf: (id) => latest.current.inboxFolder(id),
    });
    void load();
    return () => {
      alive.current = false;
      uninstall();
    };
  }, []);

  // The scroll position given with the place is taken once, when the lines are first drawn.
  useLayoutEffect(() => {
    if (rows === null || scrollTo.current === null || !body.current) return;
    body.current.scrollTop = scrollTo.current;
    scrollTo.current = null;
  }, [rows]);

  const holdField = (el: HTMLInputElement | null) => {
    // The host's field is ours only while this view is drawn.
    if (searchRef) {
      if (el) searchRef.current = el;
      else if (searchRef.current === field.current) searchRef.current = null;
    }
    field.current = el;
  };

  const groups = groupRows((rows ?? []).map((r) => queue.withPending(r)));
  const counts = { subscribed: groups.filter((g) => !isLeft(g)).length, unsubscribed: groups.filter(isLeft).length };
  const shown = listed(groups, { tab, query, sort, stuck: queue.stuck, accounts });
  const visible = shown.slice(0, lines);
  const picked = shown.filter((g) => chosen.has(g.key));
  const offersLeave = canLeaveAny(picked);
  const labelOf = (accountId: number) => inboxLabel(accounts, accountId);
  const effect = settings["delete_effect"] ?? "sound";
  const pictures = settings["list_pictures"] === "on";

  const lineOf = (g: SenderGroup) => [...(body.current?.querySelectorAll<HTMLElement>("tr[data-group]") ?? [])].find((el) => el.dataset["group"] === g.key) ?? null;

  const toTop = () => {
    setLines(LINES);
    if (body.current) body.current.scrollTop = 0;
  };
  const chooseTab = (next: Tab) => {
    if (next === tab) return;
    setTab(next);
    setChosen(new Set());
    toTop();
  };
  const search = (text: string) => {
    setQuery(text);
    toTop();
  };

  /** One sender's status button: leave through every way it still has. */
  const leave = (g: SenderGroup) => {
    const going = rowsToLeave(g);
    if (going.length === 0) return;
    const line = lineOf(g);
    if (line && going.some((r) => r.how !== "page")) flyAway(line, effect, 1);
    queue.schedule(going, `Unsubscribed from ${nameOf(g)}.`);
  };

  const bulkUnsubscribe = (confirmed: boolean) => {
    const plan = bulkPlan(picked, archiveToo);
    if (!confirmed && picked.length > ASK_ABOVE && (plan.rows.length > 0 || plan.tidy.length > 0)) {
      setAsking(true);
      return;
    }
    setAsking(false);
    const parts: string[] = [];
    if (plan.going.length > 0) parts.push(`Unsubscribed from ${plan.going.length === 1 ? nameOf(plan.going[0]!) : countWords(plan.going.length, "sender")}.`);
    if (plan.tidy.length > 0) parts.push("Their emails are going to Archive.");
    if (plan.going.length > 0) {
      const line = lineOf(plan.going[0]!);
      if (line) flyAway(line, effect, plan.going.length);
    }
    if (plan.rows.length > 0 || plan.tidy.length > 0) queue.schedule(plan.rows, parts.join(" "), plan.tidy, true);
    if (plan.pages.length > 0) onNotice(pageOnlyMessage(plan.pages.map(nameOf)));
    setChosen(new Set(plan.pages.map((g) => g.key)));
  };

  const bulkArchive = () => {
    for (const g of picked) void queue.archiveAll(g, true);
    onNotice(`Moving emails from ${picked.length === 1 ? nameOf(picked[0]!) : countWords(picked.length, "sender")} to Archive.`);
    setChosen(new Set());
  };

  const letBack = async (g: SenderGroup) => {
    try {
      for (const r of g.rows) await api.newsletterForget(r.account_id, r.address);
      onNotice(`${nameOf(g)} can reach your inbox again.`);
    } catch (failure) {
      onNotice(messageOf(failure));
    }
    void load();
  };

  const open = (g: SenderGroup) => {
    if (g.summary.threads <= 0) return;
    onOpen(
      { account_id: g.summary.account_id, addresses: g.rows.map((r) => r.address), name: nameOf(g), folder_id: g.summary.folder_id },
      { tab, sort, query, rows: lines, scroll: body.current?.scrollTop ?? 0 },
    );
  };

  const toggle = (g: SenderGroup) => {
    const next = new Set(chosen);
    if (next.has(g.key)) next.delete(g.key);
    else next.add(g.key);
    setChosen(next);
  };

  const onScroll = () => {
    const el = body.current;
    if (!el || lines >= shown.length) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < el.clientHeight) setLines(lines + LINES);
  };

  // The website bar: senders not left whose only way is their own page.
  const waiting = tab === "subscribed" ? [...queue.stuck.values()].filter((s) => s.kind === "page" && groups.some((g) => !isLeft(g) && g.rows.some((r) => rowKey(r) === rowKey(s.row)))) : [];
  const openNext = () => {
    const first = waiting[0];
    if (!first) return;
    queue.stuck.delete(rowKey(first.row));
    void queue.unsubscribeOne(first.row);
  };

  const subscribedTab = tab === "subscribed";
  const severalInboxes = accounts.length > 1;
  const allChosen = visible.length > 0 && shown.every((g) => chosen.has(g.key));

  return (
    <div class="news">
      <header class="list-header news-head" data-drag-region="">
        {onPhoneNav && <IconButton class="phone-only" icon={Menu} label="Folders" action={onPhoneNav} />}
        <h1 class="list-title">Newsletters</h1>
        <div class="news-tabs" role="tablist" aria-label="Newsletters">
          {(["subscribed", "unsubscribed"] as const).map((t) => (
            <button key={t} type="button" role="tab" class="news-tab" aria-selected={tab === t} onClick={() => chooseTab(t)}>
              {t === "subscribed" ? "Subscribed" : "Unsubscribed"}
              {counts[t] > 0 && <span class="news-count">{formatNumber(counts[t])}</span>}
            </button>
          ))}
        </div>
        <div class="news-search">
          <SearchBox
            value={query}
            busy={false}
            aiOn={false}
            focusOnShow={false}
            label="Search newsletters"
            placeholder="Search senders"
            inputRef={holdField}
            onChange={search}
            onSubmit={() => {}}
            onClear={() => search("")}
          />
        </div>
      </header>
      {subscribedTab && picked.length > 0 && (
        <div class="news-toolbar" role="toolbar" aria-label="Chosen senders">
          <span>{countWords(picked.length, "sender")} chosen</span>
          {offersLeave && (
            <label class="news-check">
              <input type="checkbox" checked={archiveToo} onChange={(e) => setArchiveToo((e.target as HTMLInputElement).checked)} />
              Also archive their emails
            </label>
          )}
          <button type="button" class="btn btn-sm btn-ghost" onClick={() => setChosen(new Set())}>
            Clear
          </button>
          <button type="button" class="btn btn-sm btn-primary" onClick={() => (offersLeave ? bulkUnsubscribe(false) : bulkArchive())}>
            {offersLeave ? "Unsubscribe" : "Archive their emails"}
          </button>
        </div>
      )}
      <ProblemLine text={problem} />
      {waiting.length > 0 && (
        <div class="news-bar" role="status">
          <span>{countWords(waiting.length, "sender")} can only be left on their own website.</span>
          <button type="button" class="btn btn-sm btn-secondary" onClick={openNext}>
            Open next
          </button>
        </div>
      )}
      <div class="news-body" ref={body} onScroll={onScroll}>
        {rows === null ? (
          problem === null && (
            <div class="news-loading" role="status" aria-label="Loading">
              <Spinner />
            </div>
          )
        ) : shown.length === 0 ? (
          <div class="news-empty">
            {query.trim() !== "" ? (
              <p class="news-empty-title">No senders found</p>
            ) : subscribedTab ? (
              <p class="news-empty-title">No newsletters</p>
            ) : (
              <>
                <p class="news-empty-title">Nothing here yet</p>
                <p>Senders you unsubscribe from show up here.</p>
              </>
            )}
          </div>
        ) : (
          <table class="news-table">
            <thead>
              <tr>
                {subscribedTab && (
                  <th scope="col" class="news-pick">
                    <input
                      type="checkbox"
                      aria-label="Choose all"
                      checked={allChosen}
                      onChange={() => setChosen(allChosen ? new Set() : new Set(shown.map((g) => g.key)))}
                    />
                  </th>
                )}
                <th scope="col">Sender</th>
                {severalInboxes && <th scope="col">Inbox</th>}
                <SortHeader label="Emails" sortKey="emails" current={sort} class="news-num" onSort={setSort} />
                <SortHeader label="Latest email" sortKey="latest" current={sort} onSort={setSort} />
                <th scope="col" class="news-action">
                  Unsubscribe
                </th>
              </tr>
            </thead>
            <tbody>
              {visible.map((g) => (
                <Line
                  key={g.key}
                  group={g}
                  account={accounts.find((a) => a.id === g.summary.account_id)}
                  label={labelOf(g.summary.account_id)}
                  subscribedTab={subscribedTab}
                  severalInboxes={severalInboxes}
                  chosen={chosen.has(g.key)}
                  pictures={pictures}
                  stuck={isLeft(g) ? null : stuckOf(g, queue.stuck)}
                  toggle={() => toggle(g)}
                  open={() => open(g)}
                  leave={() => leave(g)}
                  letBack={() => void letBack(g)}
                  archive={() => void queue.archiveAll(g)}
                />
              ))}
            </tbody>
          </table>
        )}
      </div>
      {asking && (
        <BulkQuestion
          plan={bulkPlan(picked, archiveToo)}
          accounts={accounts}
          signInNeeded={signInNeeded}
          pictures={pictures}
          archiveToo={archiveToo}
          setArchiveToo={setArchiveToo}
          cancel={() => setAsking(false)}
          confirm={() => bulkUnsubscribe(true)}
        />
      )}
      {queue.pending && <UndoToast text={queue.pending.what} onUndo={() => queue.cancel()} onDismiss={() => void queue.flush()} />}
    </div>
  );
}

function Line({
  group,
  account,
  label,
  subscribedTab,
  severalInboxes,
  chosen,
  pictures,
  stuck,
  toggle,
  open,
  leave,
  letBack,
  archive,
}: {
  group: SenderGroup;
  account: Account | undefined;
  label: string;
  subscribedTab: boolean;
  severalInboxes: boolean;
  chosen: boolean;
  pictures: boolean;
  stuck: ReturnType<typeof stuckOf>;
  toggle: () => void;
  open: () => void;
  leave: () => void;
  letBack: () => void;
  archive: () => void;
}) {
  const s = group.summary;
  const name = rowName(s);
  const many = group.rows.length > 1;
  const second = many ? `${group.rows.length} addresses at ${organisationOf(s.address)}` : s.name ? s.address : null;
  const opens = s.threads > 0;
  return (
    <tr class="news-line" data-group={group.key} data-opens={opens ? "" : undefined} onClick={opens ? open : undefined}>
      {subscribedTab && (
        <td class="news-pick" onClick={(e) => e.stopPropagation()}>
          <input type="checkbox" aria-label={`Choose ${name}`} checked={chosen} onChange={toggle} />
        </td>
      )}
      <td class="news-sender">
        <button
          type="button"
          class="news-who"
          disabled={!opens}
          onClick={(e) => {
            e.stopPropagation();
            open();
          }}
        >
          <Avatar name={name} address={pictures ? s.address : undefined} size="m" />
          <span class="news-names">
            <span class="news-name">{name}</span>
            {second && <span class="news-second">{second}</span>}
          </span>
        </button>
      </td>
      {severalInboxes && (
        <td class="news-inbox">
          {account && <AccountDot address={account.email} hue={accountHue(account)} />}
          <span>{label}</span>
        </td>
      )}
      <td class="news-num">{s.threads > 0 ? formatNumber(s.threads) : ""}</td>
      <td class="news-latest">
        {s.last_date > 0 && (
          <>
            <span class="news-subject">{s.subject || "(no subject)"}</span>
            <span class="news-date">{listDate(s.last_date)}</span>
          </>
        )}
      </td>
      <td class="news-action">
        <span class="news-actions">
          <UnsubscribeStatus row={s} inboxLabel={label} stuck={stuck} onLeave={leave} onLetBack={letBack} />
          {opens && (
            <IconButton
              small
              icon={Archive}
              label={`Archive emails from ${name}`}
              tip="Moves their emails in the inbox to Archive"
              action={(e) => {
                e.stopPropagation();
                archive();
              }}
            />
          )}
        </span>
      </td>
    </tr>
  );
}

function BulkQuestion({
  plan,
  accounts,
  signInNeeded,
  pictures,
  archiveToo,
  setArchiveToo,
  cancel,
  confirm,
}: {
  plan: ReturnType<typeof bulkPlan>;
  accounts: readonly Account[];
  signInNeeded: ReadonlySet<number>;
  pictures: boolean;
  archiveToo: boolean;
  setArchiveToo: (on: boolean) => void;
  cancel: () => void;
  confirm: () => void;
}) {
  const go = useRef<HTMLButtonElement>(null);
  const names = plan.going.slice(0, 2).map(nameOf).join(", ");
  const others = plan.going.length - 2;
  const blocked = plan.rows.filter((r) => r.how === "mail" && signInNeeded.has(r.account_id));
  const blockedInboxes = [...new Set(blocked.map((r) => r.account_id))].map((id) => inboxLabel(accounts, id));
  return (
    <Dialog
      title={`Unsubscribe from ${countWords(plan.going.length, "sender")}?`}
      width="s"
      class="news-question"
      close={cancel}
      initialFocus={go}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={cancel}>
            Cancel
          </button>
          <button type="button" ref={go} class="btn btn-primary" onClick={confirm}>
            Unsubscribe
          </button>
        </>
      }
    >
      <div class="news-faces">
        <span class="news-avatars">
          {plan.going.slice(0, 4).map((g) => (
            <Avatar key={g.key} name={nameOf(g)} address={pictures ? g.summary.address : undefined} size="s" />
          ))}
        </span>
        <span>{others > 0 ? `${names} and ${formatNumber(others)} more` : names}</span>
      </div>
      <ul class="news-consequences">
        <li>
          <strong>They stop emailing you</strong>
          <span>{plan.mails > 0 ? "Some are told with a short email from your inbox." : "Done for you, right away."}</span>
        </li>
        {blocked.length > 0 && (
          <li>
            <strong>{`Sign in to ${blockedInboxes.join(" and ")} again`}</strong>
            <span>{`Until then, ${countWords(blocked.length, "unsubscribe email")} can't go. They'll show at the top to try again.`}</span>
          </li>
        )}
        {plan.pages.length > 0 && (
          <li>
            <strong>{`${countWords(plan.pages.length, "sender")} skipped`}</strong>
            <span>They can only be left on their own website.</span>
          </li>
        )}
      </ul>
      <label class="news-check">
        <input type="checkbox" role="switch" class="toggle" aria-checked={archiveToo} checked={archiveToo} onChange={(e) => setArchiveToo((e.target as HTMLInputElement).checked)} />
        Also move their emails to Archive
      </label>
    </Dialog>
  );
}
