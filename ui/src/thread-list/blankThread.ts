// A conversation row with every field at its empty value: the base of rows that are drawn without
// coming from the core (the Appearance page's samples) and of the tests' rows.
import type { ThreadSummary } from "../generated/records";

/** A conversation row as the list commands answer it. */
export function blankThread(fields: Pick<ThreadSummary, "account_id" | "thread_id"> & Partial<ThreadSummary>): ThreadSummary {
  return {
    account_email: "",
    lead_address: "",
    folder_id: 0,
    subject: "",
    participants: [],
    snippet: "",
    last_date: 0,
    message_count: 1,
    unread_count: 0,
    flagged: false,
    has_attachments: false,
    risk: 0,
    label: null,
    needs_you: false,
    why: null,
    ai_line: null,
    due_at: null,
    pinned: false,
    muted: false,
    snooze_until: null,
    returned_at: null,
    follow_due: false,
    follow_at: null,
    best_match: false,
    tags: [],
    ...fields,
  };
}

/** A message of a conversation as get_thread answers it; without a body unless one is given. */
