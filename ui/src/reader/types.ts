// The message records the reader reads, as the engine sends them.
import type { Addr } from "../generated/records";

export type { Addr, AttachmentInfo, Body, MessageDetail } from "../generated/records";

/** "Name <address>", or whichever of the two is there. */
export function formatAddr(a: Addr): string {
  if (a.name && a.address) return `${a.name} <${a.address}>`;
  return a.address || a.name || "";
}
