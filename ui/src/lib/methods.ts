// The API client: one table of methods, each shaping its positional parameters into the argument
// object of one engine command. Screens call these instead of naming commands.
//
// A parameter without a default that is not given is left out of the JSON, so the command's
// optional field is absent rather than null. Defaults are copied per call.
import { bridge } from "./bridge";
import { type Answer, type Args, callCore, send } from "./core";
import { onShellEvent } from "./events";
import { roleNamedFolders } from "./format";
import { trackSend } from "./pending";
import type { CommandName } from "../generated/commands";
import type { BulkThread } from "../generated/records";

/** A method of command `K`: positional parameters in, the command's answer out. */
export type Method<K extends CommandName = CommandName> = (...params: any[]) => Promise<Answer<K>>;

/** Parameters in order become fields; a missing parameter takes its default or stays out. */
export function shapeArgs(fieldNames: readonly string[], params: readonly unknown[], defaults: Readonly<Record<string, unknown>> = {}): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  fieldNames.forEach((name, i) => {
    const given = params[i];
    if (given !== undefined) args[name] = given;
    else if (name in defaults) args[name] = structuredClone(defaults[name]);
  });
  return args;
}

/** The fields a method fills, each a field of the command's argument record. */
type FieldName<K extends CommandName> = keyof Args<K> & string;

function fields<K extends CommandName>(cmd: K, names: readonly FieldName<K>[] = [], defaults: Partial<Args<K>> = {}): Method<K> {
  return (...params) => send(cmd, shapeArgs(names, params, defaults)) as Promise<Answer<K>>;
}

function record<K extends CommandName>(cmd: K): (value?: Args<K>) => Promise<Answer<K>> {
  return (value?: Args<K>) => send(cmd, value ?? {}) as Promise<Answer<K>>;
}

export const api = {
  listAccounts: fields("list_accounts"),
  reorderAccounts: fields("reorder_accounts", ["account_ids"]),
  mailHealth: fields("mail_health"),
  clearSavedMail: fields("clear_saved_mail"),
  listAll: fields("list_all", ["role", "tab", "limit", "unread_only", "offset", "after"], { limit: 200, unread_only: false, offset: 0 }),
  listThreads: fields("list_threads", ["folder_id", "tab", "limit", "unread_only", "offset", "after"], { limit: 200, unread_only: false, offset: 0 }),
  tabCounts: fields("tab_counts", ["folder_id", "unread"], { folder_id: null, unread: false }),
  getThread: fields("get_thread", ["account_id", "thread_id", "folder_id"]),
  threadSummary: fields("thread_summary", ["account_id", "thread_id"]),
  contacts: fields("contacts", ["account_id", "query"]),
  addAccount: record("add_account"),
  removeAccount: fields("remove_account", ["account_id"]),
  sync: fields("sync_account", ["account_id", "quiet_now", "inbox_only"], { quiet_now: false, inbox_only: false }),
  mailWait: fields("mail_wait", ["account_id"]),
  mailWaitStop: fields("mail_wait_stop", ["account_id"]),
  createFolder: fields("create_folder", ["account_id", "name"]),
  setSenderImages: fields("set_sender_images", ["address", "allowed"]),
  appSettings: fields("app_settings"),
  setSetting: fields("set_setting", ["key", "value"]),
  fetchBody: fields("fetch_body", ["message_id"]),
  mailSignIn: fields("mail_sign_in", ["email", "provider"]),
  mailSignInCancel: fields("mail_sign_in_cancel"),
  signInProviders: fields("sign_in_providers"),
  findProvider: fields("find_provider", ["email"]),
  deleteFolder: fields("delete_folder", ["account_id", "folder_id"]),
  draftFromMessage: fields("draft_from_message", ["message_id"]),
  autoReplyGet: fields("auto_reply_get", ["account_id"]),
  autoReplySet: fields("auto_reply_set", ["account_id", "reply"]),
  setThreadSeen: fields("set_thread_seen", ["account_id", "thread_id", "seen"]),
  setThreadFlagged: fields("set_thread_flagged", ["account_id", "thread_id", "flagged"]),
  moveThread: fields("move_thread", ["account_id", "thread_id", "folder_id", "to"]),
  deleteForever: fields("delete_forever", ["account_id", "thread_id", "folder_id"]),
  bulkThreads: fields("bulk_threads", ["threads", "action", "to", "step"]),
  previewAttachment: fields("attachment_preview", ["message_id", "part"]),
  saveAttachment: fields("save_attachment", ["message_id", "part"]),
  useSavedFile: fields("use_saved_file", ["path", "open"]),
  messageSource: fields("message_source", ["message_id"]),
  saveOriginal: fields("save_original", ["message_id"]),
  imageSenders: fields("image_senders"),
  avatar: fields("avatar", ["address"]),
  updateAccountPrefs: fields("update_account_prefs", ["account_id", "prefs"]),
  updateConnection: record("update_connection"),
  noteImagesHeld: fields("note_images_held", ["message_id"]),
  privacyStats: fields("privacy_stats"),
  updateAccountSettings: record("update_account_settings"),
  myTemplates: fields("my_templates"),
  saveMyTemplate: fields("save_my_template", ["id", "name", "body"]),
  deleteMyTemplate: fields("delete_my_template", ["id"]),
  draftNew: fields("draft_new", ["account_id", "mode", "message_id", "date_text"]),
  draftGet: fields("draft_get", ["id"]),
  draftList: fields("draft_list"),
  draftSave: record("draft_save"),
  draftDiscard: fields("draft_discard", ["id"]),
  draftAddAttachment: fields("draft_add_attachment", ["id", "name", "mime", "data"]),
  draftRemoveAttachment: fields("draft_remove_attachment", ["id", "attachment_id"]),
  checkSmtp: fields("check_smtp", ["account_id"]),
  searchServers: record("search_servers"),
  alertTest: fields("alert_test"),
  threadShared: fields("thread_shared", ["account_id", "thread_id"]),
  tagsList: fields("tags_list"),
  tagSave: fields("tag_save", ["id", "name", "colour"]),
  tagDelete: fields("tag_delete", ["tag_id"]),
  threadTag: fields("thread_tag", ["account_id", "thread_id", "tag_id", "on", "amount"], { amount: null }),
  taggedThreads: fields("tagged_threads", ["tag_id"]),
  threadPriority: fields("thread_priority", ["account_id", "thread_id", "group"]),
  senderPriority: fields("sender_priority", ["address", "group"]),
  brief: fields("brief"),
  aiStatus: fields("ai_status"),
  aiSetKey: fields("ai_set_key", ["key", "service"]),
  aiChooseModel: fields("ai_choose_model", ["model"]),
  aiRemoveKey: fields("ai_remove_key"),
  aiPlans: fields("ai_plans"),
  aiPlanSignIn: fields("ai_plan_sign_in", ["id"]),
  aiPlanUse: fields("ai_plan_use", ["id"]),
  aiSpend: fields("ai_spend"),
  styleGet: fields("style_get", ["account_id"]),
  styleSave: fields("style_save", ["account_id", "text"]),
  styleMake: fields("style_make", ["account_id"]),
  aiExplain: fields("ai_explain", ["account_id", "thread_id", "language", "saved_only"], { saved_only: false }),
  aiSummarize: fields("ai_summarize", ["account_id", "thread_id", "language", "saved_only"], { saved_only: false }),
  aiShortReplies: fields("ai_short_replies", ["message_id"]),
  aiBrief: fields("ai_brief", ["saved_only", "language"]),
  aiPolish: fields("ai_polish", ["text", "how", "account_id"]),
  aiTranslate: fields("ai_translate", ["message_id", "language"]),
  searchUnderstand: fields("search_understand", ["text", "today", "utc_offset_minutes"]),
  searchMeaning: fields("search_meaning", ["text"]),
  aiAskSources: fields("ai_ask_sources", ["question", "filters", "scope", "quick", "previous", "about", "previous_plan"], { scope: null, quick: false, previous: [], about: null, previous_plan: null }),
  aiChat: fields("ai_chat", ["question", "history", "ids", "language", "related", "plan"], { related: [], plan: {} }),
  aiAsk: fields("ai_ask", ["question", "ids", "language"]),
  rulesList: fields("rules_list"),
  ruleUnderstand: fields("rule_understand", ["sentence"]),
  rulePreview: fields("rule_preview", ["rule"]),
  ruleTryAi: fields("rule_try_ai", ["rule"]),
  ruleSave: fields("rule_save", ["rule"]),
  ruleDelete: fields("rule_delete", ["id"]),
  ruleApplyNow: fields("rule_apply_now", ["id"]),
  screenerList: fields("screener_list"),
  screenerDecide: fields("screener_decide", ["address", "allow"]),
  listSenders: fields("list_senders", ["folder_id"]),
  listFrom: fields("list_from", ["folder_id", "address", "screened"], { screened: false }),
  noteTrackers: fields("note_trackers", ["message_id", "companies"]),
  spamMark: fields("spam_mark", ["threads", "block"], { block: false }),
  spamClear: fields("spam_clear", ["threads"]),
  spamLists: fields("spam_lists"),
  spamUnlist: fields("spam_unlist", ["address", "kind"]),
  spamReport: fields("spam_report"),
  sortSender: fields("sort_sender", ["address", "category"]),
  unsubscribe: fields("unsubscribe", ["message_id", "quietly"], { quietly: false }),
  newsletters: fields("newsletters"),
  newsletterForget: fields("newsletter_forget", ["account_id", "address"]),
  mailWith: fields("mail_with", ["account_id", "addresses"]),
  listLater: fields("list_later", ["kind"]),
  laterCounts: fields("later_counts"),
  threadPin: fields("thread_pin", ["account_id", "thread_id", "on"]),
  threadMute: fields("thread_mute", ["account_id", "thread_id", "on"]),
  threadSnooze: fields("thread_snooze", ["account_id", "thread_id", "at"]),
  threadFollowUp: fields("thread_follow_up", ["account_id", "thread_id", "at"]),
  scheduleDraft: fields("schedule_draft", ["id", "send_at"]),
  unscheduleDraft: fields("unschedule_draft", ["id"]),
  draftRemind: fields("draft_remind", ["id", "days"]),
  dueTick: fields("due_tick", ["quiet_now"]),
  sequencesList: fields("sequences_list"),
  sequenceSave: fields("sequence_save", ["sequence"]),
  sequenceDelete: fields("sequence_delete", ["id"]),
  sequenceStart: fields("sequence_start", ["message_id", "sequence_id"]),
  sequenceStartSteps: fields("sequence_start", ["message_id", "steps"]),
  sequenceStop: fields("sequence_stop", ["id"]),
  sequenceRuns: fields("sequence_runs", ["account_id", "thread_id"]),
  authStatus: fields("auth_status"),
  authOptions: fields("auth_options"),
  googleSignIn: fields("google_sign_in"),
  googleCancel: fields("google_cancel"),
  findSigninCode: fields("find_signin_code", ["email"]),
  authStart: fields("auth_start", ["email"]),
  authWithMailSignIn: fields("auth_with_mail_sign_in", ["email"]),
  authVerify: fields("auth_verify", ["email", "code"]),
  finishSetup: fields("finish_setup"),
  linkStatus: fields("link_status"),
  linkWithRecovery: fields("link_with_recovery", ["recovery_key"]),
  pendingDevices: fields("pending_devices"),
  approveDevice: fields("approve_device", ["id", "number"]),
  rejectDevice: fields("reject_device", ["id"]),
  listDevices: fields("list_devices"),
  removeDevice: fields("remove_device", ["id"]),
  newRecoveryKey: fields("new_recovery_key"),
  signOut: fields("sign_out"),
  eraseDevice: fields("erase_device"),
  accountDeleteStart: fields("account_delete_start"),
  accountDelete: fields("account_delete", ["code"]),
  startFresh: fields("start_fresh"),
  vaultSync: fields("vault_sync"),
  teamStatus: fields("team_status", ["team_id"]),
  teamsStatus: fields("teams_status"),
  teamsRefresh: fields("teams_refresh"),
  teamCreate: fields("team_create", ["name"]),
  teamJoin: fields("team_join", ["code"]),
  teamInvite: fields("team_invite", ["team_id", "role"]),
  teamInvites: fields("team_invites", ["team_id"]),
  teamCancelInvite: fields("team_cancel_invite", ["team_id", "id"]),
  teamLeave: fields("team_leave", ["team_id"]),
  teamDelete: fields("team_delete", ["team_id"]),
  teamRemoveMember: fields("team_remove_member", ["team_id", "id"]),
  teamSetRole: fields("team_set_role", ["team_id", "id", "role"]),
  teamShareInbox: fields("team_share_inbox", ["team_id", "account_id"]),
  teamUnshareInbox: fields("team_unshare_inbox", ["account_id"]),
  teamPoll: fields("team_poll", ["wait"]),
  teamThread: fields("team_thread", ["account_id", "thread_id"]),
  teamAssign: fields("team_assign", ["account_id", "thread_id", "expected", "assignee"]),
  teamSetStatus: fields("team_set_status", ["account_id", "thread_id", "status"]),
  teamComment: fields("team_comment", ["account_id", "thread_id", "text", "mentions"]),
  teamDeleteComment: fields("team_delete_comment", ["id"]),
  teamPresence: fields("team_presence", ["account_id", "thread_id", "kind"]),
  teamTemplates: fields("team_templates", ["team_id"]),
  teamSaveTemplate: fields("team_save_template", ["team_id", "id", "name", "body", "expected_version"]),
  teamDeleteTemplate: fields("team_delete_template", ["team_id", "id", "expected_version"]),
  agentActivity: fields("agent_activity"),
  agentActivityClear: fields("agent_activity_clear"),
  mcpStatus: fields("mcp_status"),
  mcpConnect: fields("mcp_connect", ["id"]),
  mcpDisconnect: fields("mcp_disconnect", ["id"]),
  mcpSendNext: fields("mcp_send_next"),
  mcpSendDecide: fields("mcp_send_decide", ["id", "send"]),
  subscriptions: fields("subscriptions"),
  subscriptionEdit: fields("subscription_edit", ["key", "edit"]),
  subscriptionAdd: fields("subscription_add", ["name", "amount", "currency", "period", "next"]),
  subscriptionRemove: fields("subscription_remove", ["key"]),
  listFolders: (account_id?: number) =>
    (send("list_folders", shapeArgs(["account_id"], [account_id])) as Promise<Answer<"list_folders">>).then((folders) =>
      Array.isArray(folders) ? roleNamedFolders(folders) : folders,
    ),
  sendDraft: (id?: number, force = false) => trackSend(callCore("send_draft", shapeArgs(["force", "id"], [force, id]) as Args<"send_draft">)),
  searchMail: (query: Record<string, unknown>, extra_ids: number[] = [], most?: number) =>
    callCore("search_mail", { ...query, extra_ids, ...(most === undefined ? {} : { most }) }),
  aiWriteReply,
  markThreads,
  previewAlertTone,
  originalUrl: (message_id: number | string) => `/api/original?message_id=${encodeURIComponent(message_id)}`,
  attachmentUrl: (message_id: number | string, part: number | string) =>
    `/api/attachment?message_id=${encodeURIComponent(message_id)}&part=${encodeURIComponent(part)}`,
};

export const pgpApi = {
  status: fields("pgp_status", ["account_id"]),
  generate: fields("pgp_generate", ["account_id"]),
  importSecret: fields("pgp_import_secret", ["account_id", "armored", "passphrase"]),
  remove: fields("pgp_remove", ["account_id"]),
  keys: fields("pgp_keys_list"),
  importKey: fields("pgp_key_import", ["armored"]),
  deleteKey: fields("pgp_key_delete", ["address"]),
  acceptKeyChange: fields("pgp_key_accept_change", ["address"]),
  canEncrypt: fields("pgp_can_encrypt", ["account_id", "to"]),
};

export const peopleApi = {
  list: fields("people_list", ["query"]),
  get: fields("person_get", ["address"]),
  save: record("person_save"),
  remove: fields("person_delete", ["id"]),
  importVcard: fields("people_import_vcard", ["text"]),
  exportFile: fields("people_export_file"),
};

export const calendarApi = {
  list: fields("calendar_list"),
  connect: fields("calendar_connect", ["account_id"]),
  sync: fields("calendar_sync"),
  events: fields("calendar_events", ["from", "to"]),
  save: fields("calendar_save", ["event"]),
  remove: fields("calendar_delete", ["id"]),
  invite: fields("invite_for_message", ["message_id"]),
  respond: fields("invite_respond", ["message_id", "status"]),
  cancelled: fields("invite_cancelled", ["message_id"]),
};

/** A random (version 4) UUID; built by hand where the page is not a secure context. */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === "function" && window.isSecureContext) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * Writes a reply with AI. With a live-text callback in the app, the shell sends the reply's text
 * as it grows ("ai-writing" events carrying only the new piece) under a fresh live id.
 */
async function aiWriteReply(message_id: number, instruction: string, onLive?: (text: string) => void): Promise<Answer<"ai_write_reply">> {
  let live: string | undefined;
  let unlisten = () => {};
  if (onLive && bridge) {
    const id = randomUuid();
    live = id;
    unlisten = onShellEvent("ai-writing", (payload) => {
      const p = payload as { id?: unknown; text?: unknown } | null;
      if (p && p.id === id && typeof p.text === "string") onLive(p.text);
    });
  }
  try {
    return await callCore("ai_write_reply", { message_id, instruction, ...(live === undefined ? {} : { live }) });
  } finally {
    unlisten();
  }
}

/**
 * Marks conversations read or unread: first here (the local seen state), then the callback so the
 * screen can show it, then on the mail servers; answers the second reply. A failed first step
 * stops before the callback.
 */
async function markThreads(threads: BulkThread[], action: "seen" | "unseen", afterLocal?: () => void): Promise<Answer<"bulk_threads">> {
  await send("bulk_threads", { threads, action, step: "here" });
  afterLocal?.();
  return send("bulk_threads", { threads, action, step: "servers" }) as Promise<Answer<"bulk_threads">>;
}

/** Plays an alert tone (app only; failures ignored). Resolves at once in a browser. */
async function previewAlertTone(tone: string): Promise<void> {
  if (!bridge) return;
  try {
    await bridge.invoke("preview_alert_tone", { tone });
  } catch {
    // A tone that doesn't play is not worth a message.
  }
}
