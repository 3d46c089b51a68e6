// The wait for emails that AI apps want to send: while the user lets them send and no request is
// on screen, the core is asked for the next one. It answers at once when one waits, else after
// its own wait with null, and the loop asks again at once; a failed ask waits a little first. A
// request ends the loop until the user has answered it.
import { useEffect, useRef, useState } from "preact/hooks";
import { useSettings } from "../frame/SettingsContext";
import { api, runShell } from "../lib";

/** One email an AI app wants to send, as the core hands it over. */
export interface SendRequest {
  id: string;
  from: string;
  to: string[];
  cc: string[];
  subject: string;
  text: string;
  quoted: string;
}

export const RETRY_AFTER_FAILURE_MS = 5_000;

export interface ApprovalTransport {
  next(): Promise<SendRequest | null>;
}

export const coreApprovals: ApprovalTransport = {
  next: () => api.mcpSendNext() as Promise<SendRequest | null>,
};

/**
 * One run of the loop: `start` asks until a request comes (handed to `show`) or `stop` is called.
 * An answer that comes after `stop` is dropped; the engine keeps the request for the next ask.
 */
export class SendApprovalLoop {
  private running = false;
  private round = 0;
  private retry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly transport: ApprovalTransport,
    private readonly show: (request: SendRequest) => void,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.ask(++this.round);
  }

  stop(): void {
    this.running = false;
    this.round++;
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }

  private async ask(round: number): Promise<void> {
    while (this.running && round === this.round) {
      let request: SendRequest | null;
      try {
        request = await this.transport.next();
      } catch {
        if (round !== this.round) return;
        this.retry = setTimeout(() => {
          this.retry = null;
          void this.ask(round);
        }, RETRY_AFTER_FAILURE_MS);
        return;
      }
      if (round !== this.round) return;
      if (request) {
        this.running = false;
        this.show(request);
        return;
      }
    }
  }
}

/** The request on screen, if any, and how to let it go once answered; the loop runs while the
 * frame is `active`, the setting `mcp_send` is "on" and nothing is shown. */
export function useSendApprovals(active: boolean, transport: ApprovalTransport = coreApprovals): { request: SendRequest | null; answered: () => void } {
  const { settings } = useSettings();
  const [request, setRequest] = useState<SendRequest | null>(null);
  const loop = useRef<SendApprovalLoop | null>(null);
  if (loop.current === null) {
    loop.current = new SendApprovalLoop(transport, (r) => {
      setRequest(r);
      runShell("show_main_window");
    });
  }
  const allowed = active && settings["mcp_send"] === "on";
  useEffect(() => {
    const l = loop.current!;
    if (allowed && request === null) l.start();
    else l.stop();
  }, [allowed, request]);
  useEffect(() => () => loop.current?.stop(), []);
  return { request, answered: () => setRequest(null) };
}
