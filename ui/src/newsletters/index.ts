// Newsletters: the sender list, leaving lists with undo, and the queue under it.
export { NewslettersView, type NewsletterSender, type NewslettersViewProps } from "./NewslettersView";
export { unsubscribeQueue } from "./queue";
