// Asking about the user's mail: the chat's state and its views.
export { AskView, type AskViewProps } from "./AskView";
export { AnswerTurn, SourceCard } from "./AnswerTurn";
export { askMemory, type AskAbout, type AskSource } from "./askState";
