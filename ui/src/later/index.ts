export { laterChoices, laterHint, tomorrowMorning, type LaterChoice } from "./choices";
export { LaterChoiceItems } from "./LaterChoiceItems";
export { DateTimeDialog } from "./DateTimeDialog";
export { LaterTimeDialog } from "./LaterTimeDialog";
