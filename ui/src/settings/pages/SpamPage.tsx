// The Spam and sorting page: what the spam filter would move (or is waiting to move) and why,
// trial mode or moving, rescuing a conversation, what the word model has learned, the inbox tabs,
// and the blocked, trusted and always-on-a-tab senders.
import { useEffect, useRef, useState } from "preact/hooks";
import { Avatar, ProblemLine } from "../../components";
import { useSettings } from "../../frame/SettingsContext";
import type { SenderLists, SpamReport } from "../../generated/records";
import { translate } from "../../i18n";
import { api, messageOf } from "../../lib";
import { Segmented, SettingSwitch, SettingsPage, SettingsRow, SettingsSection } from "../blocks";

/** One conversation the filter would move, as the report gives it. */
export interface WouldMove {
  account_id: number;
  thread_id: string;
  folder_id: number;
  subject: string;
  from_name: string;
  from_address: string;
  reasons: string[];
}

type ListKind = "blocked" | "trusted" | "sorted";

/** The tab a sorted sender goes to, as the inbox names it; an unknown id shows as it is. */
export function tabLabel(id: string): string {
  if (id === "general") return translate("Good to know");
  if (id === "newsletters" || id === "promotions") return translate("The rest");
  return id;
}

export function SpamPage({ filtersChanged }: { filtersChanged?: () => void }) {
  const { settings, change, whenSaved } = useSettings();
  const [report, setReport] = useState<SpamReport | null>(null);
  const [lists, setLists] = useState<SenderLists | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const failed = (e: unknown) => {
    if (alive.current) setProblem(messageOf(e));
  };
  // Answers can come back out of order (the page's first load may still be out when Not spam
  // reloads): only the latest request's answer is shown, so an older list never replaces a newer.
  const reportAsked = useRef(0);
  const listsAsked = useRef(0);
  const load = () => {
    const r = ++reportAsked.current;
    const l = ++listsAsked.current;
    api.spamReport().then((answer) => alive.current && r === reportAsked.current && setReport(answer), failed);
    api.spamLists().then((answer) => alive.current && l === listsAsked.current && setLists(answer), failed);
  };
  useEffect(load, []);

  const mode = settings["spam_mode"] === "move" ? "move" : "trial";
  const chooseMode = async (next: string) => {
    const stored = await change("spam_mode", next);
    if (!stored) return;
    await whenSaved();
    filtersChanged?.();
  };

  const notSpam = async (item: WouldMove) => {
    setProblem(null);
    try {
      await api.spamClear([{ account_id: item.account_id, thread_id: item.thread_id, folder_id: item.folder_id }]);
    } catch (e) {
      failed(e);
      return;
    }
    load();
    filtersChanged?.();
  };

  const unlist = async (address: string, kind: ListKind) => {
    setProblem(null);
    try {
      const asked = ++listsAsked.current;
      const answered = await api.spamUnlist(address, kind);
      if (alive.current && asked === listsAsked.current) setLists(answered);
    } catch (e) {
      failed(e);
      return;
    }
    filtersChanged?.();
  };

  const wouldMove = (report?.would_move ?? []) as WouldMove[];
  const examples = report?.examples;
  const shownProblem = problem ?? (report?.ai_problem ? translate("The AI didn't help this time: {0}", { 0: report.ai_problem }) : null);

  const listSection = (title: string, kind: ListKind, addresses: string[] | undefined, empty: string, button: string, help?: (a: string) => string) => (
    <SettingsSection title={title}>
      {addresses &&
        (addresses.length === 0 ? (
          <SettingsRow label={translate("None")} help={empty} />
        ) : (
          addresses.map((address) => (
            <div class="settings-row" key={address} data-sender={address}>
              <div class="settings-row-text">
                <div class="settings-row-label">{address}</div>
                {help && <div class="settings-row-help">{help(address)}</div>}
              </div>
              <div class="settings-row-control">
                <button type="button" class="btn btn-sm btn-secondary" onClick={() => void unlist(address, kind)}>
                  {button}
                </button>
              </div>
            </div>
          ))
        ))}
    </SettingsSection>
  );

  return (
    <SettingsPage title={translate("Spam and sorting")} intro={translate("Worked out on your device. Nothing is deleted.")}>
      <SettingsSection
        title={translate("Spam")}
        note={
          mode === "move"
            ? translate('Spam moves to your Spam folder, and each email says why. "Not spam" brings it back.')
            : translate("Trial mode: nothing moved yet. Check the list, then turn on moving.")
        }
      >
        <SettingsRow label={translate("When an email looks like spam")}>
          <Segmented
            label={translate("When an email looks like spam")}
            value={mode}
            options={[
              { value: "trial", label: translate("Only warn me") },
              { value: "move", label: translate("Move to Spam") },
            ]}
            choose={(next) => void chooseMode(next)}
          />
        </SettingsRow>
        <SettingSwitch setting="ai_spam" label={translate("Spam second opinion")} help={translate("AI takes a look at emails the filter is unsure about.")} />
      </SettingsSection>

      <SettingsSection title={mode === "move" ? translate("Waiting to move") : translate("What it would move")}>
        {report && wouldMove.length === 0 && <SettingsRow label={translate("Nothing")} help={translate("Nothing in your inbox looks like spam right now.")} />}
        {wouldMove.map((item) => (
          <div class="settings-row spam-would-move" key={`${item.account_id}:${item.thread_id}`} data-would-move={item.subject}>
            <Avatar name={item.from_name || item.from_address} size="xs" />
            <div class="settings-row-text">
              <div class="settings-row-label">{item.subject || translate("(no subject)")}</div>
              <div class="settings-row-help">{item.from_address}</div>
              {(item.reasons ?? []).map((reason, i) => (
                <div class="settings-row-help" key={i}>
                  {reason}
                </div>
              ))}
            </div>
            <div class="settings-row-control">
              <button type="button" class="btn btn-sm btn-secondary" onClick={() => void notSpam(item)}>
                {translate("Not spam")}
              </button>
            </div>
          </div>
        ))}
      </SettingsSection>

      {examples && (
        <SettingsSection title={translate("What it has learned")}>
          <SettingsRow
            label={translate("{0} spam and {1} good examples", { 0: examples.spam, 1: examples.good })}
            help={
              examples.spam < examples.needed || examples.good < examples.needed
                ? translate('The learning part starts once it has {0} of each. It learns from your Spam folder, your "Spam" and "Not spam" choices, and people you write to.', {
                    0: examples.needed,
                  })
                : translate('It learns from your Spam folder, your "Spam" and "Not spam" choices, and people you write to.')
            }
          />
        </SettingsSection>
      )}

      <SettingsSection title={translate("Sorting")} note={translate("Tabs only change the view here. Nothing moves on your server.")}>
        <SettingSwitch setting="smart_tabs" label={translate("Sort the inbox into tabs")} help={translate("Needs you, Good to know, The rest, and All.")} />
      </SettingsSection>

      {listSection(translate("Blocked senders"), "blocked", lists?.blocked, translate("Right-click an email to block its sender."), translate("Unblock"))}
      {listSection(translate("Trusted senders"), "trusted", lists?.trusted, translate('Choosing "Not spam" on an email adds its sender here.'), translate("Remove"))}
      {listSection(
        translate("Always on a tab"),
        "sorted",
        lists ? Object.keys(lists.sorted) : undefined,
        translate("Right-click an email to always put its sender on a tab."),
        translate("Remove"),
        (address) => tabLabel(lists?.sorted[address] ?? ""),
      )}

      <ProblemLine text={shownProblem} />
    </SettingsPage>
  );
}
