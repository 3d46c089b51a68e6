// The message records the reader reads, as the engine sends them.
import type { AttachmentInfo } from "./attachments";

export interface Addr {
  name?: string | null;
  address?: string | null;
}

export interface Body {
  text?: string | null;
  html?: string | null;
  attachments?: AttachmentInfo[];
  pgp?: unknown;
}

export interface MessageDetail {
  id: number;
  account_id: number;
  thread_id: string;
  subject?: string | null;
  from?: Addr | null;
  to?: Addr[];
  cc?: Addr[];
  bcc?: Addr[];
  date?: number;
  seen?: boolean;
  body?: Body | null;
  risk?: number;
  warnings?: string[];
  can_unsubscribe?: boolean;
  due_at?: number | null;
}

/** "Name <address>", or whichever of the two is there. */
export function formatAddr(a: Addr | null | undefined): string {
  if (!a) return "";
  if (a.name && a.address) return `${a.name} <${a.address}>`;
  return a.address || a.name || "";
}
