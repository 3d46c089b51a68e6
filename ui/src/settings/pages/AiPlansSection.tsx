// Settings › AI: the user's own AI programs (Claude Code, Codex). Each row says whether the
// program is here and signed in, and offers what comes next: installing it, its own sign-in (then
// a poll until the program reports it signed in), or taking it into use after a test.
import { useEffect, useState } from "preact/hooks";
import { Spinner } from "../../components";
import type { AiStatus, PlanRow } from "../../generated/records";
import { translate } from "../../i18n";
import { api, CommandError, messageOf } from "../../lib";
import { SettingsRow, SettingsSection } from "../blocks";
import { TierTitle } from "./TierTitle";
import { useAlive } from "../useAlive";

/** How often a sign-in is looked for, and how many times before it is given up (3 minutes). */
export const SIGN_IN_POLL_MS = 3_000;
export const SIGN_IN_POLLS = 60;

/** The name of the plan's program as the user knows it. */
const programName = (id: string) => (id === "codex" ? "Codex" : "Claude Code");

export function AiPlansSection({ setProblem, use }: { setProblem(text: string | null): void; use(status: AiStatus): void }) {
  const [plans, setPlans] = useState<PlanRow[] | null>(null);
  const [awaited, setAwaited] = useState<string | null>(null);
  const [expired, setExpired] = useState<ReadonlySet<string>>(new Set());
  const [using, setUsing] = useState<string | null>(null);
  const alive = useAlive();

  useEffect(() => {
    api.aiPlans().then(
      (rows) => alive.current && setPlans(rows),
      (e) => alive.current && setProblem(messageOf(e)),
    );
  }, []);

  // While a sign-in is awaited, the plans are asked again every 3 s, until that plan reports
  // itself signed in or the 60th answer came.
  useEffect(() => {
    if (awaited === null) return;
    let polls = 0;
    let stopped = false;
    const timer = setInterval(() => {
      api.aiPlans().then(
        (rows) => {
          if (stopped || !alive.current) return;
          setPlans(rows);
          polls++;
          if (rows.some((r) => r.id === awaited && r.signed_in) || polls >= SIGN_IN_POLLS) setAwaited(null);
        },
        () => {
          if (!stopped && ++polls >= SIGN_IN_POLLS) setAwaited(null);
        },
      );
    }, SIGN_IN_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [awaited]);

  const without = (id: string) => {
    const next = new Set(expired);
    next.delete(id);
    return next;
  };

  async function signIn(id: string) {
    setProblem(null);
    setExpired(without(id));
    setAwaited(id);
    try {
      await api.aiPlanSignIn(id);
    } catch (e) {
      if (!alive.current) return;
      setAwaited(null);
      setProblem(messageOf(e));
    }
  }

  async function useIt(id: string) {
    setUsing(id);
    try {
      const status = await api.aiPlanUse(id);
      if (alive.current) use(status);
    } catch (e) {
      if (!alive.current) return;
      if (e instanceof CommandError && e.code === "ai_key") setExpired(new Set(expired).add(id));
      else setProblem(messageOf(e));
    } finally {
      if (alive.current) setUsing(null);
    }
  }

  return (
    <SettingsSection title={<TierTitle name={translate("AI subscription")} tag={translate("Your plan")} />}>
      {plans === null ? (
        <div class="settings-row">
          <Spinner />
        </div>
      ) : (
        plans.map((plan) => {
          const program = programName(plan.id);
          const isExpired = expired.has(plan.id);
          let help: string;
          let control;
          if (!plan.found) {
            help = translate("Needs {0} on this computer", { 0: program });
            control = (
              <a class="btn btn-sm btn-secondary" href={plan.install_page} target="_blank" rel="noopener noreferrer">
                {translate("Install")}
              </a>
            );
          } else if (plan.signed_in && !isExpired && awaited !== plan.id) {
            help = translate("Signed in");
            control = (
              <button type="button" class="btn btn-sm btn-primary" disabled={using !== null} onClick={() => void useIt(plan.id)}>
                {using === plan.id && <Spinner size="xs" />}
                {translate("Use")}
              </button>
            );
          } else {
            help =
              awaited === plan.id
                ? translate("Finish signing in on the page that opened")
                : isExpired
                  ? translate("Sign-in expired")
                  : translate("Sign in with {0}", { 0: program });
            control = (
              <button type="button" class="btn btn-sm btn-secondary" disabled={awaited !== null} onClick={() => void signIn(plan.id)}>
                {translate("Sign in")}
              </button>
            );
          }
          return (
            <SettingsRow key={plan.id} label={plan.name} help={help}>
              {control}
            </SettingsRow>
          );
        })
      )}
    </SettingsSection>
  );
}
