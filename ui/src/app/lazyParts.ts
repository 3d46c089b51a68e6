// The views kept out of the first screen's script: the reader (drawn once the first list is
// painted), the connect screen (only without inboxes, or when asked for), the composer and its
// editor, the settings (both drawn only when asked for), the menu-bar panel (a page of its own),
// the calendar with today's strip (one view, and one row above All Inbox in the full layout
// only), agent access: the approval of an AI app's email and its two settings pages, the
// Profile page of a signed-in device, Settings › Team, the sign-in screens (not drawn once signed
// in), and the team panel (drawn only in a conversation of an inbox shared with a team).
import type { ComponentProps } from "preact";
import type { CalendarView } from "../calendar/CalendarView";
import type { ComposeWindowProps } from "../compose";
import type { ConnectInbox } from "../connect/ConnectInbox";
import type { SettingsFrameProps } from "../settings";
import type { FrameApi, TeamPanelSlot } from "../frame/slots";
import type { NewslettersViewProps } from "../newsletters/NewslettersView";
import type { SendApprovalDialogProps } from "../agents/SendApprovalDialog";
import type { McpPage } from "../agents/McpPage";
import type { AgentActivityPage } from "../agents/AgentActivityPage";
import type { AccountPageProps } from "../account/AccountPage";
import type { SignInFlow } from "../account/SignInFlow";
import type { TeamsPageProps } from "../team/TeamsPage";
import { lazyView } from "../lib/lazyView";

export const readerView = lazyView<{ frame: FrameApi }>(() => import("../reader").then((m) => m.ReaderColumn));

export const connectView = lazyView<ComponentProps<typeof ConnectInbox>>(() => import("../connect/ConnectInbox").then((m) => m.ConnectInbox));

export const composeView = lazyView<ComposeWindowProps>(() => import("../compose").then((m) => m.ComposeWindow));

export const settingsView = lazyView<SettingsFrameProps>(() => import("../settings").then((m) => m.SettingsFrame));

export const panelView = lazyView<Record<string, never>>(() => import("../panel").then((m) => m.PanelView));

export const calendarView = lazyView<ComponentProps<typeof CalendarView>>(() => import("../calendar/CalendarView").then((m) => m.CalendarView));

export const todayStrip = lazyView<Record<string, never>>(() => import("../calendar/TodayStrip").then((m) => m.TodayStrip));

export const newslettersView = lazyView<NewslettersViewProps>(() => import("../newsletters/NewslettersView").then((m) => m.NewslettersView));

export const sendApprovalView = lazyView<SendApprovalDialogProps>(() => import("../agents/SendApprovalDialog").then((m) => m.SendApprovalDialog));

export const mcpPageView = lazyView<ComponentProps<typeof McpPage>>(() => import("../agents/McpPage").then((m) => m.McpPage));

export const activityPageView = lazyView<ComponentProps<typeof AgentActivityPage>>(() => import("../agents/AgentActivityPage").then((m) => m.AgentActivityPage));

export const accountPageView = lazyView<AccountPageProps>(() => import("../account/AccountPage").then((m) => m.AccountPage));

export const teamsPageView = lazyView<TeamsPageProps>(() => import("../team/TeamsPage").then((m) => m.TeamsPage));

export const signInView = lazyView<ComponentProps<typeof SignInFlow>>(() => import("../account/SignInFlow").then((m) => m.SignInFlow));

export const teamPanelView = lazyView<TeamPanelSlot>(() => import("../team/TeamPanel").then((m) => m.TeamPanel));
