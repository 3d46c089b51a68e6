// The conversation last opened from an answer (its `account:thread` key) and the view that answer
// was in, so the reader can offer the way back while that conversation is shown. Kept apart from
// the chat's state so the frame's first script does not carry the chat.
export const fromAnswer: { key: string | null; view: unknown } = { key: null, view: null };
