// Writing a message: the recipient field and the helpers the compose window shares with it.
export { RecipientField } from "./RecipientField";
export { isPlausibleAddress, parseRecipient } from "./recipients";
export { readFileAsDataUrl } from "../editor";
export { ComposeWindow, composeTitle, composerToolsKey, SAVE_AFTER_MS, type ComposeWindowProps, type Problem } from "./ComposeWindow";
export { attachmentWords, isEmptyNewMessage, signatureFor, swapSignature } from "./draft";
