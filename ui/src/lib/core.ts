// `callCore`: the one function that sends an engine command, over the shell's `call` in the app
// or as a POST to "/api/call" in a browser.
import { bridge, navigation } from "./bridge";
import { CommandError, toCommandError } from "./errors";
import type { CommandName } from "../generated/commands";
import type { Answer, Args } from "../generated/records";

export type { Answer, Args };

/** The arguments of `K`: optional when the record has no required field. */
export type ArgsParam<K extends CommandName> = {} extends Args<K> ? [args?: Args<K>] : [args: Args<K>];

/** Sends command `K` with its argument record; answers what the core says `K` answers. */
export function callCore<K extends CommandName>(cmd: K, ...[args]: ArgsParam<K>): Promise<Answer<K>> {
  return send(cmd, args ?? {}) as Promise<Answer<K>>;
}

/** Sends a command whose argument record is shaped at run time (the methods table). */
export async function send(cmd: CommandName, args: object): Promise<unknown> {
  try {
    if (bridge) return await bridge.invoke("call", { cmd, args });
    return await overHttp(cmd, args);
  } catch (failure) {
    throw toCommandError(failure);
  }
}

async function overHttp(cmd: string, args: object): Promise<unknown> {
  const response = await fetch("/api/call", {
    method: "POST",
    headers: { "content-type": "application/json", "x-tobri": "1" },
    body: JSON.stringify({ cmd, args }),
  });
  if (response.status === 401) {
    navigation.go("/sign-in");
    throw new CommandError("signed_out", "Sign in to keep going.");
  }
  const body: unknown = await response.json();
  if (response.status < 200 || response.status > 299) throw body;
  return body;
}
