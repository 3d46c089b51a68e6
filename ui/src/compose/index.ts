// Writing a message: the recipient field and the helpers the compose window shares with it.
export { RecipientField } from "./RecipientField";
export { isPlausibleAddress, parseRecipient } from "./recipients";
export { readFileAsDataUrl } from "../editor";
