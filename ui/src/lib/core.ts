// `callCore`: the one function that sends an engine command, over the shell's `call` in the app
// or as a POST to "/api/call" in a browser.
import { bridge, navigation } from "./bridge";
import { CommandError, toCommandError } from "./errors";
import type { CommandName } from "../generated/commands";

/** Answers are JSON; each screen reads the fields it knows. */
export type Answer = any;

export async function callCore(cmd: CommandName, args: Record<string, unknown> = {}): Promise<Answer> {
  try {
    if (bridge) return await bridge.invoke("call", { cmd, args });
    return await overHttp(cmd, args);
  } catch (failure) {
    throw toCommandError(failure);
  }
}

async function overHttp(cmd: string, args: Record<string, unknown>): Promise<unknown> {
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
