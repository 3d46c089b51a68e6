import { afterEach, describe, expect, it, vi } from "vitest";
import { COMMAND_NAMES } from "../generated/commands";
import { calls, fakeBridge, fakeHttp, loadClient } from "../test-support/testkit";

type Obj = "api" | "pgpApi" | "peopleApi" | "calendarApi";

// Every method the client offers for one engine command: object, method, command, and the
// argument fields of its positional parameters in order ("record": the one parameter is the
// whole argument object; "special": shaped by hand, checked on its own below).
const METHODS: [Obj, string, string, string[] | "record" | "special"][] = [
  ["api", "listAccounts", "list_accounts", []],
  ["api", "reorderAccounts", "reorder_accounts", ["account_ids"]],
  ["api", "listFolders", "list_folders", ["account_id"]],
  ["api", "mailHealth", "mail_health", []],
  ["api", "clearSavedMail", "clear_saved_mail", []],
  ["api", "listAll", "list_all", ["role", "tab", "limit", "unread_only", "offset"]],
  ["api", "listThreads", "list_threads", ["folder_id", "tab", "limit", "unread_only", "offset"]],
  ["api", "tabCounts", "tab_counts", ["folder_id", "unread"]],
  ["api", "getThread", "get_thread", ["account_id", "thread_id", "folder_id"]],
  ["api", "threadSummary", "thread_summary", ["account_id", "thread_id"]],
  ["api", "contacts", "contacts", ["account_id", "query"]],
  ["api", "addAccount", "add_account", "record"],
  ["api", "removeAccount", "remove_account", ["account_id"]],
  ["api", "sync", "sync_account", ["account_id", "quiet_now", "inbox_only"]],
  ["api", "mailWait", "mail_wait", ["account_id"]],
  ["api", "mailWaitStop", "mail_wait_stop", ["account_id"]],
  ["api", "createFolder", "create_folder", ["account_id", "name"]],
  ["api", "setSenderImages", "set_sender_images", ["address", "allowed"]],
  ["api", "appSettings", "app_settings", []],
  ["api", "setSetting", "set_setting", ["key", "value"]],
  ["api", "fetchBody", "fetch_body", ["message_id"]],
  ["api", "mailSignIn", "mail_sign_in", ["email", "provider"]],
  ["api", "mailSignInCancel", "mail_sign_in_cancel", []],
  ["api", "signInProviders", "sign_in_providers", []],
  ["api", "findProvider", "find_provider", ["email"]],
  ["api", "deleteFolder", "delete_folder", ["account_id", "folder_id"]],
  ["api", "draftFromMessage", "draft_from_message", ["message_id"]],
  ["api", "autoReplyGet", "auto_reply_get", ["account_id"]],
  ["api", "autoReplySet", "auto_reply_set", ["account_id", "reply"]],
  ["api", "setThreadSeen", "set_thread_seen", ["account_id", "thread_id", "seen"]],
  ["api", "setThreadFlagged", "set_thread_flagged", ["account_id", "thread_id", "flagged"]],
  ["api", "moveThread", "move_thread", ["account_id", "thread_id", "folder_id", "to"]],
  ["api", "deleteForever", "delete_forever", ["account_id", "thread_id", "folder_id"]],
  ["api", "bulkThreads", "bulk_threads", ["threads", "action", "to", "step"]],
  ["api", "previewAttachment", "attachment_preview", ["message_id", "part"]],
  ["api", "saveAttachment", "save_attachment", ["message_id", "part"]],
  ["api", "useSavedFile", "use_saved_file", ["path", "open"]],
  ["api", "messageSource", "message_source", ["message_id"]],
  ["api", "saveOriginal", "save_original", ["message_id"]],
  ["api", "imageSenders", "image_senders", []],
  ["api", "avatar", "avatar", ["address"]],
  ["api", "updateAccountPrefs", "update_account_prefs", ["account_id", "prefs"]],
  ["api", "updateConnection", "update_connection", "record"],
  ["api", "noteImagesHeld", "note_images_held", ["message_id"]],
  ["api", "privacyStats", "privacy_stats", []],
  ["api", "updateAccountSettings", "update_account_settings", "record"],
  ["api", "myTemplates", "my_templates", []],
  ["api", "saveMyTemplate", "save_my_template", ["id", "name", "body"]],
  ["api", "deleteMyTemplate", "delete_my_template", ["id"]],
  ["api", "draftNew", "draft_new", ["account_id", "mode", "message_id", "date_text"]],
  ["api", "draftGet", "draft_get", ["id"]],
  ["api", "draftList", "draft_list", []],
  ["api", "draftSave", "draft_save", "record"],
  ["api", "draftDiscard", "draft_discard", ["id"]],
  ["api", "draftAddAttachment", "draft_add_attachment", ["id", "name", "mime", "data"]],
  ["api", "draftRemoveAttachment", "draft_remove_attachment", ["id", "attachment_id"]],
  ["api", "sendDraft", "send_draft", ["id", "force"]],
  ["api", "checkSmtp", "check_smtp", ["account_id"]],
  ["pgpApi", "status", "pgp_status", ["account_id"]],
  ["pgpApi", "generate", "pgp_generate", ["account_id"]],
  ["pgpApi", "importSecret", "pgp_import_secret", ["account_id", "armored", "passphrase"]],
  ["pgpApi", "remove", "pgp_remove", ["account_id"]],
  ["pgpApi", "keys", "pgp_keys_list", []],
  ["pgpApi", "importKey", "pgp_key_import", ["armored"]],
  ["pgpApi", "deleteKey", "pgp_key_delete", ["address"]],
  ["pgpApi", "acceptKeyChange", "pgp_key_accept_change", ["address"]],
  ["pgpApi", "canEncrypt", "pgp_can_encrypt", ["account_id", "to"]],
  ["api", "searchMail", "search_mail", "special"],
  ["api", "searchServers", "search_servers", "record"],
  ["api", "alertTest", "alert_test", []],
  ["api", "threadShared", "thread_shared", ["account_id", "thread_id"]],
  ["api", "tagsList", "tags_list", []],
  ["api", "tagSave", "tag_save", ["id", "name", "colour"]],
  ["api", "tagDelete", "tag_delete", ["tag_id"]],
  ["api", "threadTag", "thread_tag", ["account_id", "thread_id", "tag_id", "on", "amount"]],
  ["api", "taggedThreads", "tagged_threads", ["tag_id"]],
  ["api", "threadPriority", "thread_priority", ["account_id", "thread_id", "group"]],
  ["api", "senderPriority", "sender_priority", ["address", "group"]],
  ["api", "brief", "brief", []],
  ["api", "aiStatus", "ai_status", []],
  ["api", "aiSetKey", "ai_set_key", ["key", "service"]],
  ["api", "aiChooseModel", "ai_choose_model", ["model"]],
  ["api", "aiRemoveKey", "ai_remove_key", []],
  ["api", "aiPlans", "ai_plans", []],
  ["api", "aiPlanSignIn", "ai_plan_sign_in", ["id"]],
  ["api", "aiPlanUse", "ai_plan_use", ["id"]],
  ["api", "aiSpend", "ai_spend", []],
  ["api", "styleGet", "style_get", ["account_id"]],
  ["api", "styleSave", "style_save", ["account_id", "text"]],
  ["api", "styleMake", "style_make", ["account_id"]],
  ["api", "aiExplain", "ai_explain", ["account_id", "thread_id", "language", "saved_only"]],
  ["api", "aiSummarize", "ai_summarize", ["account_id", "thread_id", "language", "saved_only"]],
  ["api", "aiWriteReply", "ai_write_reply", "special"],
  ["api", "aiShortReplies", "ai_short_replies", ["message_id"]],
  ["api", "aiBrief", "ai_brief", ["saved_only", "language"]],
  ["api", "aiPolish", "ai_polish", ["text", "how", "account_id"]],
  ["api", "aiTranslate", "ai_translate", ["message_id", "language"]],
  ["api", "searchUnderstand", "search_understand", ["text", "today", "utc_offset_minutes"]],
  ["api", "searchMeaning", "search_meaning", ["text"]],
  ["api", "aiAskSources", "ai_ask_sources", ["question", "filters", "scope", "quick", "previous", "about", "previous_plan"]],
  ["api", "aiChat", "ai_chat", ["question", "history", "ids", "language", "related", "plan"]],
  ["api", "aiAsk", "ai_ask", ["question", "ids", "language"]],
  ["api", "rulesList", "rules_list", []],
  ["api", "ruleUnderstand", "rule_understand", ["sentence"]],
  ["api", "rulePreview", "rule_preview", ["rule"]],
  ["api", "ruleTryAi", "rule_try_ai", ["rule"]],
  ["api", "ruleSave", "rule_save", ["rule"]],
  ["api", "ruleDelete", "rule_delete", ["id"]],
  ["api", "ruleApplyNow", "rule_apply_now", ["id"]],
  ["api", "screenerList", "screener_list", []],
  ["api", "screenerDecide", "screener_decide", ["address", "allow"]],
  ["api", "listSenders", "list_senders", ["folder_id"]],
  ["api", "listFrom", "list_from", ["folder_id", "address", "screened"]],
  ["api", "noteTrackers", "note_trackers", ["message_id", "companies"]],
  ["api", "spamMark", "spam_mark", ["threads", "block"]],
  ["api", "spamClear", "spam_clear", ["threads"]],
  ["api", "spamLists", "spam_lists", []],
  ["api", "spamUnlist", "spam_unlist", ["address", "kind"]],
  ["api", "spamReport", "spam_report", []],
  ["api", "sortSender", "sort_sender", ["address", "category"]],
  ["api", "unsubscribe", "unsubscribe", ["message_id", "quietly"]],
  ["api", "newsletters", "newsletters", []],
  ["api", "newsletterForget", "newsletter_forget", ["account_id", "address"]],
  ["api", "mailWith", "mail_with", ["account_id", "addresses"]],
  ["api", "listLater", "list_later", ["kind"]],
  ["api", "laterCounts", "later_counts", []],
  ["api", "threadPin", "thread_pin", ["account_id", "thread_id", "on"]],
  ["api", "threadMute", "thread_mute", ["account_id", "thread_id", "on"]],
  ["api", "threadSnooze", "thread_snooze", ["account_id", "thread_id", "at"]],
  ["api", "threadFollowUp", "thread_follow_up", ["account_id", "thread_id", "at"]],
  ["api", "scheduleDraft", "schedule_draft", ["id", "send_at"]],
  ["api", "unscheduleDraft", "unschedule_draft", ["id"]],
  ["api", "draftRemind", "draft_remind", ["id", "days"]],
  ["api", "dueTick", "due_tick", ["quiet_now"]],
  ["api", "sequencesList", "sequences_list", []],
  ["api", "sequenceSave", "sequence_save", ["sequence"]],
  ["api", "sequenceDelete", "sequence_delete", ["id"]],
  ["api", "sequenceStart", "sequence_start", ["message_id", "sequence_id"]],
  ["api", "sequenceStartSteps", "sequence_start", ["message_id", "steps"]],
  ["api", "sequenceStop", "sequence_stop", ["id"]],
  ["api", "sequenceRuns", "sequence_runs", ["account_id", "thread_id"]],
  ["peopleApi", "list", "people_list", ["query"]],
  ["peopleApi", "get", "person_get", ["address"]],
  ["peopleApi", "save", "person_save", "record"],
  ["peopleApi", "remove", "person_delete", ["id"]],
  ["peopleApi", "importVcard", "people_import_vcard", ["text"]],
  ["peopleApi", "exportFile", "people_export_file", []],
  ["calendarApi", "list", "calendar_list", []],
  ["calendarApi", "connect", "calendar_connect", ["account_id"]],
  ["calendarApi", "sync", "calendar_sync", []],
  ["calendarApi", "events", "calendar_events", ["from", "to"]],
  ["calendarApi", "save", "calendar_save", ["event"]],
  ["calendarApi", "remove", "calendar_delete", ["id"]],
  ["calendarApi", "invite", "invite_for_message", ["message_id"]],
  ["calendarApi", "respond", "invite_respond", ["message_id", "status"]],
  ["calendarApi", "cancelled", "invite_cancelled", ["message_id"]],
  ["api", "authStatus", "auth_status", []],
  ["api", "authOptions", "auth_options", []],
  ["api", "googleSignIn", "google_sign_in", []],
  ["api", "googleCancel", "google_cancel", []],
  ["api", "findSigninCode", "find_signin_code", ["email"]],
  ["api", "authStart", "auth_start", ["email"]],
  ["api", "authWithMailSignIn", "auth_with_mail_sign_in", ["email"]],
  ["api", "authVerify", "auth_verify", ["email", "code"]],
  ["api", "finishSetup", "finish_setup", []],
  ["api", "linkStatus", "link_status", []],
  ["api", "linkWithRecovery", "link_with_recovery", ["recovery_key"]],
  ["api", "pendingDevices", "pending_devices", []],
  ["api", "approveDevice", "approve_device", ["id", "number"]],
  ["api", "rejectDevice", "reject_device", ["id"]],
  ["api", "listDevices", "list_devices", []],
  ["api", "removeDevice", "remove_device", ["id"]],
  ["api", "newRecoveryKey", "new_recovery_key", []],
  ["api", "signOut", "sign_out", []],
  ["api", "eraseDevice", "erase_device", []],
  ["api", "accountDeleteStart", "account_delete_start", []],
  ["api", "accountDelete", "account_delete", ["code"]],
  ["api", "startFresh", "start_fresh", []],
  ["api", "vaultSync", "vault_sync", []],
  ["api", "teamStatus", "team_status", ["team_id"]],
  ["api", "teamsStatus", "teams_status", []],
  ["api", "teamsRefresh", "teams_refresh", []],
  ["api", "teamCreate", "team_create", ["name"]],
  ["api", "teamJoin", "team_join", ["code"]],
  ["api", "teamInvite", "team_invite", ["team_id", "role"]],
  ["api", "teamInvites", "team_invites", ["team_id"]],
  ["api", "teamCancelInvite", "team_cancel_invite", ["team_id", "id"]],
  ["api", "teamLeave", "team_leave", ["team_id"]],
  ["api", "teamDelete", "team_delete", ["team_id"]],
  ["api", "teamRemoveMember", "team_remove_member", ["team_id", "id"]],
  ["api", "teamSetRole", "team_set_role", ["team_id", "id", "role"]],
  ["api", "teamShareInbox", "team_share_inbox", ["team_id", "account_id"]],
  ["api", "teamUnshareInbox", "team_unshare_inbox", ["account_id"]],
  ["api", "teamPoll", "team_poll", ["wait"]],
  ["api", "teamThread", "team_thread", ["account_id", "thread_id"]],
  ["api", "teamAssign", "team_assign", ["account_id", "thread_id", "expected", "assignee"]],
  ["api", "teamSetStatus", "team_set_status", ["account_id", "thread_id", "status"]],
  ["api", "teamComment", "team_comment", ["account_id", "thread_id", "text", "mentions"]],
  ["api", "teamDeleteComment", "team_delete_comment", ["id"]],
  ["api", "teamPresence", "team_presence", ["account_id", "thread_id", "kind"]],
  ["api", "teamTemplates", "team_templates", ["team_id"]],
  ["api", "teamSaveTemplate", "team_save_template", ["team_id", "id", "name", "body", "expected_version"]],
  ["api", "teamDeleteTemplate", "team_delete_template", ["team_id", "id", "expected_version"]],
  ["api", "agentActivity", "agent_activity", []],
  ["api", "agentActivityClear", "agent_activity_clear", []],
  ["api", "mcpStatus", "mcp_status", []],
  ["api", "mcpConnect", "mcp_connect", ["id"]],
  ["api", "mcpDisconnect", "mcp_disconnect", ["id"]],
  ["api", "mcpSendNext", "mcp_send_next", []],
  ["api", "mcpSendDecide", "mcp_send_decide", ["id", "send"]],
  ["api", "subscriptions", "subscriptions", []],
  ["api", "subscriptionEdit", "subscription_edit", ["key", "edit"]],
  ["api", "subscriptionAdd", "subscription_add", ["name", "amount", "currency", "period", "next"]],
  ["api", "subscriptionRemove", "subscription_remove", ["key"]],
];

// Fields of `api` methods that take a default when their parameter is left out.
const DEFAULTS: Record<string, Record<string, unknown>> = {
  sync: { quiet_now: false, inbox_only: false },
  listAll: { limit: 200, unread_only: false, offset: 0 },
  listThreads: { limit: 200, unread_only: false, offset: 0 },
  listFrom: { screened: false },
  tabCounts: { folder_id: null, unread: false },
  threadTag: { amount: null },
  spamMark: { block: false },
  unsubscribe: { quietly: false },
  aiExplain: { saved_only: false },
  aiSummarize: { saved_only: false },
  aiAskSources: { scope: null, quick: false, previous: [], about: null, previous_plan: null },
  aiChat: { related: [], plan: {} },
  sendDraft: { force: false },
  searchMail: { extra_ids: [] },
};

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the method table", () => {
  it("names 213 commands with 214 methods, all in the core's table, app_lock_state making 214", () => {
    expect(METHODS).toHaveLength(214);
    const commands = new Set(METHODS.map((m) => m[2]));
    expect(commands.size).toBe(213);
    expect(METHODS.filter((m) => m[2] === "sequence_start").map((m) => m[1])).toEqual(["sequenceStart", "sequenceStartSteps"]);
    commands.add("app_lock_state");
    for (const c of commands) expect(COMMAND_NAMES).toContain(c);
  });

  it("offers exactly these methods and no others on the four objects", async () => {
    const { lib } = await loadClient(fakeBridge());
    const extra = ["markThreads", "previewAlertTone", "originalUrl", "attachmentUrl"];
    for (const obj of ["api", "pgpApi", "peopleApi", "calendarApi"] as const) {
      const want = METHODS.filter((m) => m[0] === obj).map((m) => m[1]);
      if (obj === "api") want.push(...extra);
      expect(Object.keys(lib[obj]).sort()).toEqual(want.sort());
    }
  });

  describe.each([
    ["app", true],
    ["browser", false],
  ])("in the %s", (_mode, app) => {
    async function sentBy(run: (lib: Awaited<ReturnType<typeof loadClient>>["lib"]) => Promise<unknown>) {
      const b = fakeBridge();
      const http = fakeHttp(() => Response.json([]));
      const { lib } = await loadClient(app ? b : null);
      await run(lib);
      return app ? calls(b) : http.sent;
    }

    it.each(METHODS)("%s.%s sends %s with its parameters as fields", async (obj, method, cmd, fields) => {
      let params: unknown[];
      let want: Record<string, unknown>;
      if (fields === "record") {
        params = [{ any: "field", n: 1 }];
        want = { any: "field", n: 1 };
      } else if (fields === "special") {
        if (method === "searchMail") {
          params = [{ text: "hi", filters: ["unread"], account: 3 }, [7, 8], 20];
          want = { text: "hi", filters: ["unread"], account: 3, extra_ids: [7, 8], most: 20 };
        } else {
          params = [11, "make it short", undefined];
          want = { message_id: 11, instruction: "make it short" };
        }
      } else {
        params = fields.map((f, i) => `${f}#${i}`);
        want = Object.fromEntries(fields.map((f, i) => [f, `${f}#${i}`]));
      }
      const sent = await sentBy((lib) => (lib[obj] as Record<string, (...p: unknown[]) => Promise<unknown>>)[method]!(...params));
      expect(sent).toEqual([{ cmd, args: want }]);
    });

    it.each(METHODS.filter((m) => m[3] !== "record"))("%s.%s without parameters sends only its defaults", async (obj, method, cmd) => {
      const sent = await sentBy((lib) => (lib[obj] as Record<string, () => Promise<unknown>>)[method]!());
      expect(sent).toEqual([{ cmd, args: (obj === "api" ? DEFAULTS[method] : undefined) ?? {} }]);
    });
  });
});

describe("methods with their own shaping", () => {
  it("listAll without a tab sends no tab field, and defaults are fresh objects per call", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    await lib.api.listAll("inbox");
    await lib.api.aiChat("q", [], [1], "English");
    expect(calls(b)[0]).toEqual({ cmd: "list_all", args: { role: "inbox", limit: 200, unread_only: false, offset: 0 } });
    const first = calls(b)[1]!.args as { related: unknown[] };
    first.related.push("changed by a caller");
    await lib.api.aiChat("q", [], [1], "English");
    expect((calls(b)[2]!.args as { related: unknown[] }).related).toEqual([]);
  });

  it("sync, tabCounts and sendDraft fill their defaults; sendDraft is tracked until it settles", async () => {
    const b = fakeBridge();
    let release!: (v: unknown) => void;
    b.answer = (_cmd, args) => ((args as { cmd: string }).cmd === "send_draft" ? new Promise((r) => (release = r)) : {});
    const { lib } = await loadClient(b);
    await lib.api.sync(4);
    await lib.api.tabCounts();
    const sending = lib.api.sendDraft(9);
    await Promise.resolve();
    expect(calls(b)).toEqual([
      { cmd: "sync_account", args: { account_id: 4, quiet_now: false, inbox_only: false } },
      { cmd: "tab_counts", args: { folder_id: null, unread: false } },
      { cmd: "send_draft", args: { force: false, id: 9 } },
    ]);
    vi.useFakeTimers();
    try {
      const drained = lib.drainPendingWork();
      await vi.advanceTimersByTimeAsync(1000);
      release({ sent: true });
      await expect(sending).resolves.toEqual({ sent: true });
      await expect(drained).resolves.toBe("done");
    } finally {
      vi.useRealTimers();
    }
  });

  it("listFolders names the first folder of each role", async () => {
    const b = fakeBridge();
    b.answer = () => [
      { id: 1, name: "Archives", role: "archive" },
      { id: 2, name: "Old archive", role: "archive" },
      { id: 3, name: "INBOX", role: "inbox" },
      { id: 4, name: "Receipts", role: null },
    ];
    const { lib } = await loadClient(b);
    const folders = await lib.api.listFolders(1);
    expect(folders.map((f: { name: string }) => f.name)).toEqual(["Archive", "Old archive", "Inbox", "Receipts"]);
  });

  it("originalUrl and attachmentUrl encode their values and call nothing", async () => {
    const b = fakeBridge();
    const { lib } = await loadClient(b);
    expect(lib.api.originalUrl("a&b=c d")).toBe("/api/original?message_id=a%26b%3Dc%20d");
    expect(lib.api.attachmentUrl(5, "1/2?")).toBe("/api/attachment?message_id=5&part=1%2F2%3F");
    expect(b.invoked).toEqual([]);
  });

  it("previewAlertTone sends the shell command in the app, ignoring its failure, and resolves at once in a browser", async () => {
    const b = fakeBridge();
    b.answer = () => {
      throw "no sound device";
    };
    let { lib } = await loadClient(b);
    await expect(lib.api.previewAlertTone("Glass")).resolves.toBeUndefined();
    expect(b.invoked).toEqual([{ cmd: "preview_alert_tone", args: { tone: "Glass" } }]);
    const http = fakeHttp();
    ({ lib } = await loadClient(null));
    await expect(lib.api.previewAlertTone("Glass")).resolves.toBeUndefined();
    expect(http.requests).toEqual([]);
  });

  it("markThreads calls back between its two calls and answers the second", async () => {
    const b = fakeBridge();
    const order: string[] = [];
    b.answer = (_c, args) => {
      const step = ((args as { args: { step: string } }).args).step;
      order.push(step);
      return step === "servers" ? { problem: "Could not reach the mail server: x" } : {};
    };
    const { lib } = await loadClient(b);
    const threads = [{ account_id: 1, thread_id: "t", folder_id: 2 }];
    const answer = await lib.api.markThreads(threads, "seen", () => order.push("callback"));
    expect(order).toEqual(["here", "callback", "servers"]);
    expect(calls(b)).toEqual([
      { cmd: "bulk_threads", args: { threads, action: "seen", step: "here" } },
      { cmd: "bulk_threads", args: { threads, action: "seen", step: "servers" } },
    ]);
    expect(answer).toEqual({ problem: "Could not reach the mail server: x" });
  });

  it("markThreads stops before the callback when the first step fails", async () => {
    const b = fakeBridge();
    b.answer = () => {
      throw { code: "db", message: "The store failed." };
    };
    const { lib } = await loadClient(b);
    const callback = vi.fn();
    await expect(lib.api.markThreads([], "unseen", callback)).rejects.toMatchObject({ code: "db" });
    expect(callback).not.toHaveBeenCalled();
    expect(calls(b)).toHaveLength(1);
  });

  it("aiWriteReply in the app passes only its own live id's text and unsubscribes when done", async () => {
    const b = fakeBridge();
    let finish!: (v: unknown) => void;
    b.answer = () => new Promise((r) => (finish = r));
    const { lib } = await loadClient(b);
    const pieces: string[] = [];
    const reply = lib.api.aiWriteReply(11, "short", (t: string) => pieces.push(t));
    const live = (calls(b)[0]!.args as { live: string }).live;
    expect(live).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(calls(b)[0]).toEqual({ cmd: "ai_write_reply", args: { message_id: 11, instruction: "short", live } });
    b.fire("ai-writing", { id: live, text: "Hel" });
    b.fire("ai-writing", { id: "someone-else", text: "XX" });
    b.fire("ai-writing", { id: live, text: "lo" });
    finish({ text: "Hello" });
    await expect(reply).resolves.toEqual({ text: "Hello" });
    expect(pieces).toEqual(["Hel", "lo"]);
    expect(b.listenerCount("ai-writing")).toBe(0);
  });

  it("aiWriteReply in a browser sends no live field and never subscribes", async () => {
    const http = fakeHttp();
    const { lib } = await loadClient(null);
    await lib.api.aiWriteReply(11, "short", () => {});
    expect(http.sent).toEqual([{ cmd: "ai_write_reply", args: { message_id: 11, instruction: "short" } }]);
  });
});
