import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fakeCore, held } from "../test-support/testCore";
import { makeAccount } from "../test-support/records";

const bridge = await vi.hoisted(async () => (await import("../test-support/testkit")).installFakeBridge());

import type { Account } from "../generated/records";
import { TeamPage } from "./TeamPage";
import { TeamsPage } from "./TeamsPage";
import { type Team, canRemove } from "./teamRules";

afterEach(() => cleanup());

const OWNER = { user_id: 1, email: "olga@acme.test", role: "owner" };
const ADMIN = { user_id: 2, email: "ada@acme.test", role: "admin" };
const MEMBER = { user_id: 3, email: "max@acme.test", role: "member" };

/** Acme as `role` sees it: the three people above, and this person (the owner row for the owner). */
function acme(role: string, extra: Partial<Team> = {}): Team {
  const me = role === "owner" ? OWNER : { user_id: 9, email: "me@acme.test", role };
  const members = role === "owner" ? [OWNER, ADMIN, MEMBER] : [OWNER, ADMIN, MEMBER, me];
  return { team_id: 7, name: "Acme", status: "ready", role, me: me.user_id, members, ...extra };
}

const shared = makeAccount({ id: 1, email: "support@acme.test", prefs: { team_shared: true, team_id: 7 } });
const mine = makeAccount({ id: 2, email: "me@home.test", prefs: { team_shared: false, team_id: 0 } });
const otherTeams = makeAccount({ id: 3, email: "sales@other.test", prefs: { team_shared: true, team_id: 8 } });

function drawTeam(team: Team, answers: Record<string, unknown> = {}, accounts: Account[] = [shared, mine, otherTeams]) {
  const core = fakeCore(bridge, { team_invites: [], team_templates: [], ...answers });
  const p = { back: vi.fn(), reload: vi.fn(async () => {}), teamChanged: vi.fn(), left: vi.fn() };
  render(<TeamPage team={team} accounts={accounts} {...p} />);
  return { core, ...p };
}

const rowOf = (address: string) => screen.getByText(address).closest(".settings-row") as HTMLElement;
const section = (title: string) => screen.queryByRole("heading", { name: title })?.closest("section") ?? null;

describe("who may remove whom", () => {
  it.each([
    ["owner", OWNER, false],
    ["owner", ADMIN, true],
    ["owner", MEMBER, true],
    ["admin", OWNER, false],
    ["admin", ADMIN, false],
    ["admin", MEMBER, true],
    ["member", OWNER, false],
    ["member", ADMIN, false],
    ["member", MEMBER, false],
  ])("a viewer who is %s, the row of %o: %s", (role, member, offered) => {
    expect(canRemove({ role, me: 9 }, member)).toBe(offered);
  });

  it("nobody is offered their own row, not even the owner", () => {
    expect(canRemove({ role: "owner", me: 1 }, OWNER)).toBe(false);
    expect(canRemove({ role: "admin", me: 2 }, ADMIN)).toBe(false);
  });
});

describe("a team's page by the viewer's role", () => {
  it.each([
    // viewer, rows with Remove, rows with role choices, invites, "Invite as", inbox buttons
    ["owner", ["ada@acme.test", "max@acme.test"], ["ada@acme.test", "max@acme.test"], true, true, ["Stop sharing", "Share with team"]],
    ["admin", ["max@acme.test"], [], true, false, ["Stop sharing", "Share with team"]],
    ["member", [], [], false, false, []],
  ])("%s", async (role, removable, roleChoices, invites, inviteAs, inboxButtons) => {
    drawTeam(acme(role as string));
    await screen.findByText("People");
    const people = section("People")!;
    const withRemove = [...people.querySelectorAll(".team-member")]
      .filter((r) => within(r as HTMLElement).queryByRole("button", { name: "Remove" }))
      .map((r) => r.querySelector(".settings-row-label")!.firstChild!.textContent);
    expect(withRemove).toEqual(removable);
    const choices = within(people).queryAllByRole("radiogroup").map((g) => g.getAttribute("aria-label"));
    expect(choices).toEqual((roleChoices as string[]).map((a) => `Role for ${a}`));
    expect(section("Invite someone") !== null).toBe(invites);
    expect(screen.queryByRole("radiogroup", { name: "Invite as" }) !== null).toBe(inviteAs);
    // The team's inbox always, this computer's unshared one for managers, another team's never.
    const inboxes = section("Shared inboxes")!;
    expect(within(inboxes).queryByText("sales@other.test")).toBeNull();
    expect(within(inboxes).queryByText("me@home.test") !== null).toBe(role !== "member");
    expect(within(inboxes).getByText("support@acme.test")).toBeTruthy();
    expect(within(inboxes).queryAllByRole("button").map((b) => b.textContent)).toEqual(inboxButtons);
  });

  it("this person's row has the you pill; a member sees everyone's role label", async () => {
    drawTeam(acme("member"));
    await screen.findByText("People");
    expect(within(rowOf("me@acme.test")).getByText("you")).toBeTruthy();
    expect(within(rowOf("olga@acme.test")).getByText("Owner")).toBeTruthy();
    expect(within(rowOf("ada@acme.test")).getByText("Admin")).toBeTruthy();
    expect(within(rowOf("max@acme.test")).getByText("Member")).toBeTruthy();
  });

  it("the owner's role choice and Remove (after its question) call the engine and report the change", async () => {
    const { core, teamChanged, reload } = drawTeam(acme("owner"), { team_set_role: {}, team_remove_member: {} });
    await screen.findByText("People");
    fireEvent.click(within(rowOf("max@acme.test")).getByRole("radio", { name: "Admin" }));
    await waitFor(() => expect(teamChanged).toHaveBeenCalledTimes(1));
    expect(core.calls("team_set_role")[0]!.args).toEqual({ team_id: 7, id: 3, role: "admin" });
    expect(reload).toHaveBeenCalled();

    fireEvent.click(within(rowOf("ada@acme.test")).getByRole("button", { name: "Remove" }));
    const ask = screen.getByRole("dialog", { name: "Remove ada@acme.test?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Yes, remove" }));
    await waitFor(() => expect(teamChanged).toHaveBeenCalledTimes(2));
    expect(core.calls("team_remove_member")[0]!.args).toEqual({ team_id: 7, id: 2 });
  });

  it("a team without its key shows the problem and only leaving", async () => {
    drawTeam(acme("member", { status: "waiting_for_key" }));
    await screen.findByText("This device doesn't have the team's key yet. Open Velmio on a device already in the team, then try again.");
    expect(section("People")).toBeNull();
    expect(screen.getByRole("button", { name: "Leave team" })).toBeTruthy();
  });

  it("the owner deletes, others leave, each after its question; a failure stays on the page", async () => {
    const { core, left } = drawTeam(acme("member"), { team_leave: () => { throw { code: "network", message: "No connection." }; } });
    fireEvent.click(await screen.findByRole("button", { name: "Leave team" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Leave this team?" })).getByRole("button", { name: "Yes, leave" }));
    await screen.findByText("No connection.");
    expect(core.calls("team_leave")[0]!.args).toEqual({ team_id: 7 });
    expect(left).not.toHaveBeenCalled();
    cleanup();

    const owner = drawTeam(acme("owner"), { team_delete: { status: "none" } });
    expect(screen.queryByRole("button", { name: "Leave team" })).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Delete team" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Delete this team?" })).getByRole("button", { name: "Yes, delete it" }));
    await waitFor(() => expect(owner.left).toHaveBeenCalled());
    expect(owner.core.calls("team_delete")[0]!.args).toEqual({ team_id: 7 });
  });
});

describe("invites and shared inboxes", () => {
  it("the owner invites an admin: the code shows once with Copy, then Copied; open invites list with Cancel", async () => {
    let invites = [{ id: 4, role: "member", expires_at: 1_800_000_000 }];
    const { core, teamChanged } = drawTeam(acme("owner"), {
      team_invite: (a: Record<string, unknown>) => {
        invites = [...invites, { id: 5, role: a["role"] as string, expires_at: 1_800_000_000 }];
        return { code: "ABCD-EFGH-JKLM", expires_at: 1_800_000_000, id: 5 };
      },
      team_invites: () => invites,
      team_cancel_invite: (a: Record<string, unknown>) => {
        invites = invites.filter((i) => i.id !== a["id"]);
        return { cancelled: true };
      },
    });
    core.shell["copy_text"] = true;
    await screen.findByText("Member invite, not used yet");
    expect(screen.getByText(/^Runs out on /)).toBeTruthy();
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "Invite as" })).getByRole("radio", { name: "Admin" }));
    fireEvent.click(screen.getByRole("button", { name: "Make an invite code" }));
    const box = await screen.findByRole("textbox", { name: "Invite code" });
    expect(box.textContent).toBe("ABCD-EFGH-JKLM");
    expect(core.calls("team_invite")[0]!.args).toEqual({ team_id: 7, role: "admin" });
    expect(teamChanged).toHaveBeenCalledTimes(1);
    await screen.findByText("Admin invite, not used yet");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await screen.findByRole("button", { name: "Copied" });
    expect(core.shellCalls("copy_text")).toEqual([{ text: "ABCD-EFGH-JKLM" }]);

    fireEvent.click(within(screen.getByText("Member invite, not used yet").closest(".settings-row") as HTMLElement).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText("Member invite, not used yet")).toBeNull());
    expect(core.calls("team_cancel_invite")[0]!.args).toEqual({ team_id: 7, id: 4 });
  });

  it("an admin always invites members", async () => {
    const { core } = drawTeam(acme("admin"), { team_invite: { code: "X", id: 1, expires_at: 1 } });
    fireEvent.click(await screen.findByRole("button", { name: "Make an invite code" }));
    await screen.findByRole("textbox", { name: "Invite code" });
    expect(core.calls("team_invite")[0]!.args).toEqual({ team_id: 7, role: "member" });
  });

  it("sharing and stopping ask first, then call the engine and report the change", async () => {
    const { core, teamChanged } = drawTeam(acme("admin"), { team_share_inbox: { shared: true }, team_unshare_inbox: { shared: false } });
    fireEvent.click(within(await screen.findByText("me@home.test").then((e) => e.closest(".settings-row") as HTMLElement)).getByRole("button", { name: "Share with team" }));
    const ask = screen.getByRole("dialog", { name: "Share me@home.test?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Yes, share it" }));
    await waitFor(() => expect(teamChanged).toHaveBeenCalledTimes(1));
    expect(core.calls("team_share_inbox")[0]!.args).toEqual({ team_id: 7, account_id: 2 });

    fireEvent.click(within(rowOf("support@acme.test")).getByRole("button", { name: "Stop sharing" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Stop sharing support@acme.test?" })).getByRole("button", { name: "Yes, stop sharing" }));
    await waitFor(() => expect(teamChanged).toHaveBeenCalledTimes(2));
    expect(core.calls("team_unshare_inbox")[0]!.args).toEqual({ account_id: 1 });
  });

  it("with nothing to list, a member reads Nothing shared yet.", async () => {
    drawTeam(acme("member"), {}, [mine, otherTeams]);
    await screen.findByText("Nothing shared yet.");
  });
});

describe("the start and join dialogs", () => {
  const signedIn = (answers: Record<string, unknown>) => {
    // The device's list holds the team once it has been made or joined.
    const core = fakeCore(bridge, {
      teams_status: () => ({ teams: core.calls().some((c) => c.cmd === "team_create" || c.cmd === "team_join") ? [acme("owner")] : [] }),
      teams_refresh: { teams: [] },
      team_invites: [],
      team_templates: [],
      ...answers,
    });
    const teamChanged = vi.fn();
    render(<TeamsPage email="me@acme.test" accounts={[mine]} setUp={() => {}} teamChanged={teamChanged} />);
    return { core, teamChanged };
  };

  it.each([
    ["Start a team", "Start a team", "Team name", "Create team", "team_create", "  Acme  ", { name: "  Acme  " }],
    ["I have an invite code", "Join a team", "Invite code", "Join team", "team_join", " abcd efgh ", { code: " abcd efgh " }],
  ])("%s: disabled while blank or sending, the failure kept, then the team opened", async (button, title, field, submit, cmd, typed, args) => {
    let fail = true;
    const answer = held<unknown>();
    const { core, teamChanged } = signedIn({
      [cmd]: () => {
        if (fail) throw { code: "invalid", message: "That invite code isn't right, or it has already been used or run out." };
        return answer.promise;
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: button }));
    const dialog = screen.getByRole("dialog", { name: title });
    const go = within(dialog).getByRole("button", { name: submit }) as HTMLButtonElement;
    const input = within(dialog).getByLabelText(field) as HTMLInputElement;
    expect(go.disabled).toBe(true);
    fireEvent.input(input, { target: { value: "   " } });
    expect(go.disabled).toBe(true);
    fireEvent.input(input, { target: { value: typed } });
    expect(go.disabled).toBe(false);

    fireEvent.click(go);
    await within(dialog).findByText("That invite code isn't right, or it has already been used or run out.");
    expect(input.value).toBe(typed);
    expect(teamChanged).not.toHaveBeenCalled();

    fail = false;
    fireEvent.click(go);
    await waitFor(() => expect(go.disabled).toBe(true));
    expect(core.calls(cmd).map((c) => c.args)).toEqual([args, args]);
    answer.resolve(acme("owner"));
    await screen.findByRole("heading", { name: "Acme" });
    expect(screen.queryByRole("dialog", { name: title })).toBeNull();
    expect(teamChanged).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "All teams" })).toBeTruthy();
  });

  it("the team name takes at most 80 characters; the code field has no capitals or spelling help", async () => {
    signedIn({});
    fireEvent.click(await screen.findByRole("button", { name: "Start a team" }));
    expect((screen.getByLabelText("Team name") as HTMLInputElement).maxLength).toBe(80);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "I have an invite code" }));
    const code = screen.getByLabelText("Invite code") as HTMLInputElement;
    expect([code.getAttribute("autocapitalize"), code.getAttribute("autocorrect"), code.getAttribute("spellcheck")]).toEqual(["off", "off", "false"]);
  });
});

describe("the teams list", () => {
  it("shows the device's list at once, then the server's; a refresh failure leaves it", async () => {
    const refreshed = held<unknown>();
    fakeCore(bridge, { teams_status: { teams: [acme("owner", { name: "" })] }, teams_refresh: () => refreshed.promise });
    render(<TeamsPage email="me@acme.test" accounts={[shared]} setUp={() => {}} teamChanged={() => {}} />);
    const row = await screen.findByText("A team");
    expect(row.closest(".team-row")!.querySelector(".settings-row-help")!.textContent).toBe("Owner · 3 people · 1 shared inbox");
    refreshed.resolve({ teams: [acme("member"), { ...acme("admin", { name: "Beta", status: "waiting_for_key" }), team_id: 8 }] });
    await screen.findByText("Acme");
    expect(screen.getByText("Acme").closest(".team-row")!.querySelector(".settings-row-help")!.textContent).toBe("Member · 4 people · 1 shared inbox");
    expect(screen.getByText("Waiting for this team's key to reach this device")).toBeTruthy();
    cleanup();

    fakeCore(bridge, { teams_status: { teams: [] }, teams_refresh: () => { throw { code: "network", message: "offline" }; } });
    render(<TeamsPage email="me@acme.test" accounts={[]} setUp={() => {}} teamChanged={() => {}} />);
    await screen.findByText("Handle shared email together.");
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("offline")).toBeNull();
  });

  it("without a service account only the offer", async () => {
    const setUp = vi.fn();
    const core = fakeCore(bridge, {});
    render(<TeamsPage email="" accounts={[]} setUp={setUp} teamChanged={() => {}} />);
    expect(screen.getByText("Teams need a free Velmio account.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Set up a free account" }));
    expect(setUp).toHaveBeenCalled();
    expect(core.calls()).toEqual([]);
  });
});

describe("shared templates", () => {
  const WELCOME = { team_id: 7, id: "t1", name: "Welcome", body: "Hi <b>there</b>", version: 1 };

  it.each([
    ["still there: the second save takes its current version", [{ ...WELCOME, version: 3 }], { id: "t1", expected_version: 3 }],
    ["deleted meanwhile: the second save writes a new one", [], { id: null, expected_version: 0 }],
  ])("a refused save keeps the dialog and reads the list again; %s", async (_, afterwards, second) => {
    let list: unknown[] = [WELCOME];
    let saves = 0;
    const { core, teamChanged } = drawTeam(acme("member"), {
      team_templates: () => list,
      team_save_template: () => {
        if (++saves === 1) {
          list = afterwards;
          throw { code: "team_stale", message: "A teammate just changed this template. Check their version and try again." };
        }
        return {};
      },
    });
    // A template's texts are text, never markup.
    expect((await screen.findByText("Welcome")).innerHTML).toBe("Welcome");
    fireEvent.click(screen.getByRole("button", { name: "Edit Welcome" }));
    const dialog = screen.getByRole("dialog", { name: "Edit template" });
    const body = within(dialog).getByLabelText("Message") as HTMLTextAreaElement;
    expect(body.value).toBe("Hi <b>there</b>");
    fireEvent.input(body, { target: { value: "Hello again" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save template" }));
    await within(dialog).findByText("A teammate just changed this template. Check their version and try again.");
    await waitFor(() => expect(core.calls("team_templates").length).toBe(2));
    expect(body.value).toBe("Hello again");
    expect(teamChanged).not.toHaveBeenCalled();

    await waitFor(() => expect((within(dialog).getByRole("button", { name: "Save template" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save template" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Edit template" })).toBeNull());
    const [first, again] = core.calls("team_save_template").map((c) => c.args);
    expect(first).toEqual({ team_id: 7, id: "t1", name: "Welcome", body: "Hello again", expected_version: 1 });
    expect(again).toEqual({ team_id: 7, name: "Welcome", body: "Hello again", ...second });
    expect(teamChanged).toHaveBeenCalledTimes(1);
  });

  it("New template is disabled while the name or message is blank; Delete sends the version and reads again", async () => {
    let list: unknown[] = [WELCOME];
    const { core } = drawTeam(acme("member"), {
      team_templates: () => list,
      team_delete_template: () => {
        list = [];
        return {};
      },
    });
    await screen.findByText("Welcome");
    fireEvent.click(screen.getByRole("button", { name: "New template" }));
    const dialog = screen.getByRole("dialog", { name: "New template" });
    const save = within(dialog).getByRole("button", { name: "Save template" }) as HTMLButtonElement;
    fireEvent.input(within(dialog).getByLabelText("Name"), { target: { value: "Thanks" } });
    expect(save.disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText("Message"), { target: { value: "  " } });
    expect(save.disabled).toBe(true);
    fireEvent.input(within(dialog).getByLabelText("Message"), { target: { value: "Thanks!" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));

    fireEvent.click(screen.getByRole("button", { name: "Delete Welcome" }));
    await waitFor(() => expect(screen.queryByText("Welcome")).toBeNull());
    expect(core.calls("team_delete_template")[0]!.args).toEqual({ team_id: 7, id: "t1", expected_version: 1 });
  });
});
