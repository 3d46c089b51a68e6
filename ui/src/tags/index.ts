// Tags: the list of all tags the frame provides, the pills and dots, amounts, and the dialog.
export { formatAmount, parseAmount, type ParsedAmount } from "./amount";
export { TAG_COLOURS, TagsContext, useTags, type TagColour } from "./context";
export { TagDot, TagPills } from "./TagPills";
export { TagsDialog, type TaggedConversation } from "./TagsDialog";
import "./tags.css";
