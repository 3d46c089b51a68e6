// Newsletters: the sender list, leaving lists with undo, and the queue under it.
// The view itself comes in a chunk of its own (app/lazyParts.ts); only its types are named here.
export type { NewsletterSender, NewslettersViewProps } from "./NewslettersView";
export { unsubscribeQueue } from "./queue";
