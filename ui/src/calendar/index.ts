// The calendar: its screen, and today's strip above All Inbox.
export { CalendarView } from "./CalendarView";
export { TodayStrip, STRIP_REFRESH_MS } from "./TodayStrip";
