// Written by scripts/record-type.mjs from schema.json; do not edit.

export type AboutArg = {
  account_id: number;
  thread_id: string;
};

export type Account = {
  id: number;
  sync_id: string;
  email: string;
  display_name: string;
  imap_host: string;
  imap_port: number;
  security: "tls" | "plain";
  username: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "starttls" | "plain";
  signature: string;
  settings_updated_at: number;
  prefs: AccountPrefs;
  auth: string;
};

export type AccountArg = {
  account_id: number;
};

export type AccountArgForTeam = {
  team_id: number | null;
  account_id: number;
};

export type AccountPrefs = {
  label: string;
  color: number | null;
  in_all_inbox: boolean;
  signatures: Signature[];
  signature_new: string | null;
  signature_reply: string | null;
  aliases: Addr[];
  reply_from: string;
  alerts: string;
  folder_roles: Record<string, string>;
  default_for_new: boolean;
  team_shared: boolean;
  team_id: number;
  ai_allowed: boolean;
  shared_ai_allowed: boolean;
  ai_skip_folders: string[];
  about: string;
};

export type AccountSaved = {
  saved: boolean;
};

export type ActivityRow = {
  id: number;
  at: number;
  app: string;
  tool: string;
  kind: string;
  outcome: string;
  problem: string | null;
  account_id: number | null;
  thread_id: string | null;
  folder_id: number | null;
  subject: string | null;
  who: string | null;
  detail: unknown;
};

export type AddAccount = {
  email: string;
  display_name: string;
  imap_host: string;
  imap_port: number;
  security: "tls" | "plain";
  username: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "starttls" | "plain";
};

export type AddAttachment = {
  id: number;
  name: string;
  mime: string;
  data: string;
};

export type Addr = {
  name: string;
  address: string;
};

export type AddressDecision = {
  address: string;
  allow: boolean;
};

export type AiAppArg = {
  id: string;
};

export type AiKeyArg = {
  service: string | null;
};

export type AiModelArg = {
  model: string;
};

export type AiServiceRow = {
  id: string;
  name: string;
  keys_page: string;
};

export type AiSpend = {
  calls: number;
  dollars: number | null;
  included?: boolean;
};

export type AiStatus = {
  has_key: boolean;
  on_device: string | null;
  using_on_device: boolean;
  ask_on_device: boolean;
  included: boolean;
  via: string;
  ending: string | null;
  service: string;
  services: AiServiceRow[];
  models: string[];
  model: string;
};

export type AlertSent = {
  sent: boolean;
};

export type AppLink = {
  id: string;
  name: string;
  link: string;
  after: string;
};

export type ApproveArg = {
  id: number;
  number: string;
};

export type AskArg = {
  question: string;
  ids: number[];
  language: string | null;
};

export type AskSourcesArg = {
  question: string;
  filters: SearchFilters | null;
  scope: number | null;
  quick: boolean;
  previous: string[];
  previous_plan: unknown | null;
  about: AboutArg | null;
};

export type AttachmentInfo = {
  name: string;
  mime: string;
  size: number;
  part: number | null;
  inline: boolean;
};

export type Attendee = {
  address: string;
  name: string;
  status: string;
};

export type AuthOptionsReply = {
  google: boolean;
};

export type AuthStatus = {
  device_id?: number;
  device_name?: string;
  email?: string;
  state: string;
};

export type AutoReply = {
  on: boolean;
  subject: string;
  message: string;
  starts: number | null;
  ends: number | null;
  contacts_only: boolean;
};

export type AutoReplyArg = {
  account_id: number;
  reply: AutoReply;
};

export type AvatarArg = {
  address: string;
};

export type Body = {
  text: string | null;
  html: string | null;
  attachments: AttachmentInfo[];
  pgp: PgpInfo | null;
};

export type Brief = {
  deadlines: number;
  maybe_real: number;
  needs_you: number;
  no_reply: number;
  sorted: number;
};

export type BriefArg = {
  saved_only: boolean;
  language: string | null;
};

export type BulkArg = {
  threads: BulkThread[];
  action: string;
  to: string | null;
  step: string | null;
};

export type BulkDone = {
  done: number;
  problem?: string;
};

export type BulkThread = {
  account_id: number;
  thread_id: string;
  folder_id: number;
};

export type Calendar = {
  id: number;
  account_id: number | null;
  kind: string;
  name: string;
  hue: number;
  problem: string | null;
};

export type CalendarList = {
  calendars: Calendar[];
  can_connect: CanConnect[];
};

export type CanConnect = {
  account_id: number;
  email: string;
};

export type Cancelled = {
  cancelled: boolean;
};

export type Change = {
  name: string | null;
  amount: number | null;
  currency: string | null;
  period: "week" | "month" | "quarter" | "half_year" | "year" | null;
  next: number | null;
  status: "active" | "failed" | "ending" | "cancelled" | "unsure" | "stopped" | null;
  hidden: boolean | null;
  forget: boolean;
};

export type Changed = {
  changed: number;
};

export type ChatArg = {
  question: string;
  history: ChatTurn[];
  ids: number[];
  related: number[];
  language: string | null;
  plan: ChatPlan;
};

export type ChatPlan = {
  words: string[];
  kind: string | null;
  total: number | null;
};

export type ChatTurn = {
  role: string;
  text: string;
};

export type Cleared = {
  cleared: boolean;
};

export type CodeArg = {
  code: string;
};

export type ConnectionArg = {
  account_id: number;
  imap_host: string;
  imap_port: number;
  security: "tls" | "plain";
  username: string;
};

export type Contact = {
  name: string;
  address: string;
};

export type ContactsArg = {
  account_id: number;
  query: string;
};

export type DeleteFolderArg = {
  account_id: number;
  folder_id: number;
};

export type DeleteForever = {
  account_id: number;
  thread_id: string;
  folder_id: number;
};

export type Deleted = {
  deleted: number;
};

export type DeviceApproved = {
  approved: boolean;
};

export type DeviceArg = {
  id: number;
};

export type DeviceArgForTeam = {
  team_id: number | null;
  id: number;
};

export type DeviceEntry = {
  created_at: number;
  id: number;
  is_self: boolean;
  name: string;
  signed_out: boolean;
};

export type Draft = {
  id: number;
  account_id: number;
  mode: string;
  parent_message_id: number | null;
  from_address: string;
  to: Addr[];
  cc: Addr[];
  bcc: Addr[];
  subject: string;
  html: string;
  text: string;
  quoted_html: string;
  quoted_text: string;
  attachments: DraftAttachment[];
  updated_at: number;
  send_at: number | null;
  send_problem: string | null;
  remind_days: number | null;
  made_by_ai: boolean;
  encrypt: boolean;
  sign: boolean;
  from_encrypted: boolean;
  plain_ok: boolean;
};

export type DraftArg = {
  id: number;
};

export type DraftAttachment = {
  id: string;
  name: string;
  mime: string;
  size: number;
};

export type DraftDiscarded = {
  discarded: boolean;
};

export type DueArg = {
  quiet_now: boolean;
  at: number | null;
};

export type DueDone = {
  changed: boolean;
  sent: number;
  failed: DueFailed[];
};

export type DueFailed = {
  id: number;
  problem: string;
};

export type EmailArg = {
  email: string;
};

export type EventArg = {
  event: EventInput;
};

export type EventDeleted = {
  deleted: boolean;
};

export type EventInput = {
  id: number | null;
  calendar_id: number;
  title: string;
  location: string;
  notes: string;
  starts: number;
  ends: number;
  all_day: boolean;
  repeat: string | null;
  occurrence: number | null;
};

export type EventSaved = {
  id: number;
};

export type FileUsed = {
  ok: boolean;
};

export type FindProviderArg = {
  email: string;
};

export type Folder = {
  id: number;
  account_id: number;
  path: string;
  name: string;
  role: string;
  total: number;
  unread: number;
  last_synced_at: number | null;
};

export type FolderHealth = {
  id: number;
  name: string;
  role: string;
  server_total: number | null;
  saved: number;
  last_synced_at: number | null;
  problem: string | null;
  bodies_to_come: number;
};

export type FollowUpAnswer = {
  follow_at: number | null;
};

export type ForgetLeftArg = {
  account_id: number;
  address: string;
};

export type Found = {
  provider: string;
  name: string;
  method: "password" | "app_password" | "bridge" | "browser" | "browser_soon" | "unsupported" | "manual";
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "starttls" | "plain";
  usernames: string[];
  steps: string[];
  link: string | null;
  link_label: string | null;
  note: string | null;
  source: string;
  browser: string | null;
};

export type FromList = {
  folder_id: number;
  address: string;
  screened: boolean;
};

export type GetThread = {
  account_id: number;
  thread_id: string;
  folder_id: number | null;
};

export type IdArg = {
  id: number;
};

export type ImagesAllowed = {
  allowed: boolean;
};

export type InboxHealth = {
  account_id: number;
  email: string;
  last_try: number | null;
  last_ok: number | null;
  problem: string | null;
  folders: FolderHealth[];
};

export type InboxOrder = {
  account_ids: number[];
};

export type InboxShared = {
  shared: boolean;
};

export type InviteAnswer = {
  status: string;
  warnings: string[];
};

export type InviteArg = {
  message_id: number;
  status: string;
};

export type InviteInfo = {
  method: string;
  uid: string;
  title: string;
  location: string;
  starts: number;
  ends: number;
  all_day: boolean;
  organizer: string | null;
  organizer_address: string;
  other_sender: boolean;
  cancelled: boolean;
  my_status: string | null;
  can_answer: boolean;
};

export type InviteRemoved = {
  removed: boolean;
};

export type KindArg = {
  kind: string;
};

export type LaterCounts = {
  snoozed: number;
  reminders: number;
  muted: number;
  screener: number;
};

export type Left = {
  at: number;
  how: string;
  name: string;
};

export type LeftForgotten = {
  ok: boolean;
};

export type ListAll = {
  unread_only: boolean;
  tab: string | null;
  limit: number;
  offset: number;
  after: ListCursor | null;
};

export type ListCursor = {
  pinned: boolean;
  sort_date: number;
  account_id: number;
  folder_id: number;
  thread_id: string;
};

export type ListThreads = {
  unread_only: boolean;
  tab: string | null;
  folder_id: number;
  limit: number;
  offset: number;
  after: ListCursor | null;
};

export type LockArg = {
  locked: boolean;
};

export type LockState = {
  locked: boolean;
};

export type MailHealth = {
  bytes: number;
  inboxes: InboxHealth[];
  search_update?: SearchUpdate;
};

export type MailSignInArg = {
  email: string;
  provider: string;
};

export type MailWith = {
  account_id: number | null;
  addresses: string[];
};

export type McpSendDecision = {
  id: string;
  send: boolean;
};

export type McpStatus = {
  apps: AppLink[];
  last_used: string | null;
  setup: string;
};

export type MessageArg = {
  message_id: number;
};

export type MessageDetail = {
  id: number;
  account_id: number;
  thread_id: string;
  rfc_id: string | null;
  subject: string;
  from: Addr;
  reply_to: Addr[];
  to: Addr[];
  cc: Addr[];
  bcc: Addr[];
  date: number;
  seen: boolean;
  flagged: boolean;
  folder_id: number;
  body: Body | null;
  risk: number;
  warnings: string[];
  can_unsubscribe: boolean;
  due_at: number | null;
};

export type MessageSource = {
  message_id: string | null;
  spf: string | null;
  dkim: string | null;
  dmarc: string | null;
  text: string;
  cut_short: boolean;
};

export type MoveThread = {
  account_id: number;
  thread_id: string;
  folder_id: number;
  to: string;
};

export type Moved = {
  moved: number;
};

export type MutedAnswer = {
  muted: boolean;
};

export type NeedsYouBrief = {
  text: string;
  count: number;
};

export type NewDraft = {
  account_id: number;
  mode: string;
  message_id: number | null;
  date_text: string | null;
};

export type NewFolderArg = {
  account_id: number;
  name: string;
};

export type Newsletter = {
  address: string;
  name: string;
  account_id: number;
  folder_id: number;
  threads: number;
  last_date: number;
  subject: string;
  message_id: number | null;
  how: string;
  left: Left | null;
  still_sending: boolean;
};

export type Noted = {
  noted: boolean;
};

export type Occurrence = {
  event_id: number;
  calendar_id: number;
  title: string;
  location: string;
  notes: string;
  starts: number;
  ends: number;
  all_day: boolean;
  repeats: boolean;
  my_status: string;
  organizer: string | null;
  attendees: Attendee[];
  hue: number;
  is_override: boolean;
};

export type PeopleExported = {
  path: string;
  name: string;
};

export type PeopleListArg = {
  query: string;
  limit: number;
};

export type PeopleRow = {
  id: number | null;
  name: string;
  emails: string[];
  company: string;
  saved: boolean;
  count: number;
  last_at: number | null;
};

export type Person = {
  id: number;
  uid: string;
  name: string;
  emails: string[];
  phones: string[];
  company: string;
  notes: string;
  updated_at: number;
};

export type PersonAddressArg = {
  address: string;
};

export type PersonCard = {
  person: Person | null;
  name_from_mail: string;
  count: number;
  last_at: number | null;
  first_at: number | null;
};

export type PersonDeleted = {
  deleted: boolean;
};

export type PersonIdArg = {
  id: number;
};

export type PersonInput = {
  id: number | null;
  name: string;
  emails: string[];
  phones: string[];
  company: string;
  notes: string;
};

export type PgpAccountArg = {
  account_id: number;
};

export type PgpAddressArg = {
  address: string;
};

export type PgpArmoredArg = {
  armored: string;
};

export type PgpCanEncrypt = {
  own_key: boolean;
  missing: string[];
};

export type PgpCanEncryptArg = {
  account_id: number;
  to: string[];
};

export type PgpDeleted = {
  deleted: boolean;
};

export type PgpImportSecretArg = {
  account_id: number;
};

export type PgpInfo = {
  encrypted: boolean;
  signed: boolean;
  verified: boolean;
  signer: string | null;
  problem: string | null;
  signer_unconfirmed?: boolean;
  key_changed?: boolean;
  partial?: boolean;
};

export type PgpKeyEntry = {
  address: string;
  fingerprint: string;
  source: string;
  changed: boolean;
  old_fingerprint?: string;
  new_fingerprint?: string;
};

export type PgpRemoved = {
  removed: boolean;
};

export type PgpSaved = {
  address: string;
  fingerprint: string;
};

export type PgpStatus = {
  has_key: boolean;
  fingerprint: string | null;
  created_at: number | null;
  public_key: string | null;
};

export type PinnedAnswer = {
  pinned: boolean;
};

export type PlanRow = {
  id: string;
  name: string;
  program: string;
  install_page: string;
  found: boolean;
  signed_in: boolean;
};

export type PolishArg = {
  text: string;
  how: string;
  account_id: number | null;
};

export type Polished = {
  text: string;
};

export type PrefsArg = {
  account_id: number;
  prefs: AccountPrefs;
};

export type Preview = {
  kind: string;
  name: string;
  mime?: string;
  data?: string;
  text?: string;
  cut_short?: boolean;
};

export type PriorityDone = {
  ok: boolean;
};

export type PrivacyStats = {
  images_held: number;
  trackers: TrackerCount[];
};

export type RangeArg = {
  from: number;
  to: number;
};

export type RecoveryArg = {
  recovery_key: string;
};

export type RemindArg = {
  id: number;
  days: number | null;
};

export type RemoveAttachment = {
  id: number;
  attachment_id: string;
};

export type Removed = {
  removed: boolean;
};

export type Rule = {
  id: string;
  sentence: string;
  enabled: boolean;
  inbox: string | null;
  ai: string | null;
  when: RuleWhen;
  then: RuleThen;
};

export type RuleApplied = {
  done: number;
};

export type RuleArg = {
  rule: Rule;
};

export type RuleDeleted = {
  deleted: boolean;
};

export type RulePreview = {
  count: number;
  samples: RuleSample[];
};

export type RuleSample = {
  from: string;
  subject: string;
};

export type RuleThen = {
  move_to: string | null;
  spam: boolean;
  archive: boolean;
  trash: boolean;
  mark_read: boolean;
  star: boolean;
  tab: string | null;
  mute: boolean;
};

export type RuleTried = {
  looked: number;
  count: number;
  samples: RuleSample[];
};

export type RuleUnderstood = {
  rule: Rule;
  used_ai: boolean;
  complete: boolean;
};

export type RuleWhen = {
  from: string[];
  to: string[];
  subject: string[];
  words: string[];
  has_attachment: boolean;
  not_from: string[];
  not_words: string[];
};

export type Run = {
  id: number;
  sequence_id: number | null;
  sequence_name: string;
  account_id: number;
  thread_id: string;
  message_id: number;
  sent: number;
  steps: number;
  next_at: number | null;
  state: string;
  problem: string | null;
  subject: string | null;
};

export type RunsArg = {
  account_id: number | null;
  thread_id: string | null;
};

export type SaveAttachment = {
  message_id: number;
  part: number;
};

export type SaveDraft = {
  id: number;
  account_id: number;
  from_address: string;
  to: Addr[];
  cc: Addr[];
  bcc: Addr[];
  subject: string;
  html: string;
  text: string;
  encrypt: boolean | null;
  sign: boolean | null;
  allow_plain: boolean;
};

export type Saved = {
  path: string;
  name: string;
  can_open: boolean;
};

export type SavedFile = {
  path: string;
  open: boolean;
};

export type ScheduleAnswer = {
  send_at: number;
};

export type ScheduleArg = {
  id: number;
  send_at: number;
};

export type ScreenerDecided = {
  allowed: boolean;
};

export type SearchArg = {
  text: string | null;
  filters: SearchFilters | null;
  extra_ids: number[];
  account: number | null;
  most: number | null;
};

export type SearchFilters = {
  words: string[];
  similar: string[];
  from: string[];
  to: string[];
  with: string[];
  after: number | null;
  before: number | null;
  has_attachment: boolean;
  unread: boolean;
  starred: boolean;
  folder: string | null;
  include_bin: boolean;
  account: number | null;
};

export type SearchUnderstanding = {
  used_ai: boolean;
  filters: SearchFilters;
  summary?: string;
};

export type SearchUpdate = {
  done: number;
  total: number;
};

export type SendAnswer = {
  rfc_id: string;
  sent: boolean;
  warnings: string[];
};

export type SendArg = {
  id: number;
  force: boolean;
  allow_plain: boolean;
};

export type SenderImages = {
  address: string;
  allowed: boolean;
};

export type SenderList = {
  folder_id: number;
};

export type SenderLists = {
  blocked: string[];
  sorted: Record<string, string>;
  trusted: string[];
};

export type SenderPicture = {
  picture: string | null;
  kind?: string;
};

export type SenderPriorityArg = {
  address: string;
  group: string;
};

export type SenderRow = {
  address: string;
  name: string;
  threads: number;
  unread: number;
  last_date: number;
  subject: string;
  account_id: number;
  folder_id: number;
};

export type SenderSorted = {
  saved: boolean;
};

export type SentenceArg = {
  sentence: string;
};

export type Sequence = {
  id: number;
  name: string;
  steps: Step[];
};

export type SequenceArg = {
  sequence: Sequence;
};

export type SequenceDeleted = {
  deleted: boolean;
};

export type SequenceStartArg = {
  message_id: number;
  sequence_id: number | null;
  steps: Step[] | null;
};

export type SettingArg = {
  key: string;
  value: string;
};

export type SettingSaved = {
  saved: boolean;
};

export type Shared = {
  files: SharedFile[];
  links: SharedLink[];
};

export type SharedFile = {
  message_id: number;
  part: number;
  name: string;
  mime: string;
  size: number;
  date: number;
  from: string;
};

export type SharedLink = {
  url: string;
  text: string;
  host: string;
  message_id: number;
  date: number;
  from: string;
  risky: boolean;
};

export type ShortReplies = {
  replies: string[];
};

export type SignInStarted = {
  ok: boolean;
};

export type Signature = {
  id: string;
  name: string;
  html: string;
};

export type SmtpCheck = {
  host: string;
  port: number;
  security: "tls" | "starttls" | "plain";
};

export type SnoozeAnswer = {
  snooze_until: number | null;
};

export type SortSenderArg = {
  address: string;
  category: string;
};

export type SpamClearArg = {
  threads: BulkThread[];
};

export type SpamExamples = {
  spam: number;
  good: number;
  needed: number;
};

export type SpamMarkArg = {
  threads: BulkThread[];
  block: boolean;
};

export type SpamReport = {
  mode: string;
  would_move: unknown[];
  examples: SpamExamples;
  ai_problem: string | null;
};

export type Step = {
  days: number;
  body: string;
  ai: boolean;
  at?: number;
};

export type Stopped = {
  stopped: boolean;
};

export type StyleArg = {
  account_id: number;
  text: string;
};

export type StyleProfile = {
  text: string;
  made_at: number;
  edited: boolean;
};

export type Subscription = {
  key: string;
  name: string;
  account_id: number | null;
  addresses: string[];
  amount: number | null;
  currency: string | null;
  period: "week" | "month" | "quarter" | "half_year" | "year" | null;
  period_sure: boolean;
  last_paid: number | null;
  next: number | null;
  next_sure: boolean;
  status: "active" | "failed" | "ending" | "cancelled" | "unsure" | "stopped";
  ends: number | null;
  payments: number;
  manual: boolean;
  edited: boolean;
};

export type SubscriptionAdd = {
  name: string;
  amount: number;
  currency: string;
  period: "week" | "month" | "quarter" | "half_year" | "year";
  next: number | null;
};

export type SubscriptionEdit = {
  key: string;
  edit: Change;
};

export type SubscriptionKey = {
  key: string;
};

export type Subscriptions = {
  items: Subscription[];
  hidden: Subscription[];
};

export type SummarizeArg = {
  account_id: number;
  thread_id: string;
  language: string | null;
  saved_only: boolean;
};

export type SyncArg = {
  account_id: number;
  inbox_only: boolean;
  quiet_now: boolean;
};

export type SyncStats = {
  folders: number;
  new_messages: number;
  removed_messages: number;
  bodies_fetched: number;
  filtered: number;
  already_running: boolean;
  errors: string[];
  older_saved: number;
  more_to_download: boolean;
  flags_changed: number;
};

export type TabCountsArg = {
  folder_id: number | null;
  unread: boolean;
};

export type Tag = {
  id: number;
  name: string;
  colour: string;
  count: number;
};

export type TagArg = {
  id: number | null;
  name: string;
  colour: string;
};

export type TagDeleted = {
  deleted: boolean;
};

export type TagIdArg = {
  tag_id: number;
};

export type TeamAssign = {
  account_id: number;
  thread_id: string;
  expected: number | null;
  assignee: number | null;
};

export type TeamCodeArg = {
  code: string;
};

export type TeamCommentArg = {
  account_id: number;
  thread_id: string;
  text: string;
  mentions: number[];
};

export type TeamCommentId = {
  id: string;
};

export type TeamIdArg = {
  id: string;
};

export type TeamMemberRoleForTeam = {
  team_id: number | null;
  id: number;
  role: string;
};

export type TeamNameArg = {
  name: string;
};

export type TeamPoll = {
  wait: boolean;
};

export type TeamPollAnswer = {
  active: boolean;
  changed: boolean;
};

export type TeamPresenceArg = {
  account_id: number;
  thread_id: string;
  kind: string;
};

export type TeamRoleArgForTeam = {
  team_id: number | null;
  role: string;
};

export type TeamSelector = {
  team_id: number | null;
};

export type TeamStatusArg = {
  account_id: number;
  thread_id: string;
  status: string;
};

export type TeamTemplate = {
  team_id: number;
  id: string;
  name: string;
  body: string;
  version: number;
};

export type TeamTemplateArgForTeam = {
  team_id: number | null;
  id: string | null;
  name: string;
  body: string;
  expected_version: number;
};

export type TeamTemplateDeleteForTeam = {
  team_id: number | null;
  id: string;
  expected_version: number;
};

export type TeamThreadArg = {
  account_id: number;
  thread_id: string;
};

export type TemplateArg = {
  id: string | null;
  name: string;
  body: string;
};

export type TemplateDeleted = {
  deleted: boolean;
};

export type TemplateSaved = {
  id: string;
};

export type TextArg = {
  text: string;
};

export type ThreadFlagged = {
  account_id: number;
  thread_id: string;
  flagged: boolean;
};

export type ThreadOnOff = {
  account_id: number;
  thread_id: string;
  on: boolean;
};

export type ThreadOnly = {
  account_id: number;
  thread_id: string;
};

export type ThreadPriorityArg = {
  account_id: number;
  thread_id: string;
  group: string | null;
};

export type ThreadSeen = {
  account_id: number;
  thread_id: string;
  seen: boolean;
};

export type ThreadSummary = {
  thread_id: string;
  account_id: number;
  account_email: string;
  lead_address: string;
  folder_id: number;
  subject: string;
  participants: string[];
  snippet: string;
  last_date: number;
  message_count: number;
  unread_count: number;
  flagged: boolean;
  has_attachments: boolean;
  risk: number;
  label: string | null;
  team?: ThreadTeam;
  needs_you: boolean;
  why: string | null;
  ai_line: string | null;
  due_at: number | null;
  pinned: boolean;
  muted: boolean;
  snooze_until: number | null;
  returned_at: number | null;
  follow_due: boolean;
  follow_at: number | null;
  best_match: boolean;
  tags: ThreadTag[];
  code?: string;
  sort_date?: number;
};

export type ThreadTag = {
  tag_id: number;
  amount?: number;
};

export type ThreadTagArg = {
  account_id: number;
  thread_id: string;
  tag_id: number;
  on: boolean;
  amount: number | null;
};

export type ThreadTeam = {
  assignee: number | null;
  assignee_email: string | null;
  mine: boolean;
  done: boolean;
  comments: number;
  viewing: string[];
  replying: string[];
};

export type ThreadWhen = {
  account_id: number;
  thread_id: string;
  at: number | null;
};

export type TrackerCount = {
  company: string;
  seen: number;
};

export type TrackersArg = {
  message_id: number;
  companies: string[];
};

export type TranslateArg = {
  message_id: number;
  language: string;
};

export type Translated = {
  text: string;
};

export type UnderstandArg = {
  text: string;
  today: string;
  utc_offset_minutes: number;
};

export type UnlistArg = {
  address: string;
  kind: string;
};

export type UnsubscribeArg = {
  message_id: number;
  quietly: boolean;
};

export type Unsubscribed = {
  kind: string;
  url?: string;
};

export type UpdateSettings = {
  account_id: number;
  display_name: string;
  signature: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: "tls" | "starttls" | "plain";
};

export type VaultSynced = {
  changed: boolean;
};

export type VcardImported = {
  added: number;
  updated: number;
  skipped: number;
};

export type VcardText = {
  text: string;
};

export type VcardTextArg = {
  text: string;
};

export type VerifyArg = {
  email: string;
  code: string;
};

export type WaitingDevice = {
  created_at: number;
  id: number;
  name: string;
  number: string;
};

export type WatchPair = {
  supported: boolean;
  changed: boolean;
};

export type WriteReplyArg = {
  message_id: number;
  instruction: string;
  live: string | null;
};

export type WrittenReply = {
  reply: string;
  checked?: boolean;
  improved?: boolean;
};

export type CodeArgInput = {
  code: string;
};

export type AddAccountInput = {
  email: string;
  display_name?: string;
  imap_host: string;
  imap_port: number;
  security?: "tls" | "plain";
  username?: string;
  password: string;
  smtp_host?: string;
  smtp_port?: number;
  smtp_security?: "tls" | "starttls" | "plain";
};

export type AskArgInput = {
  question: string;
  ids: number[];
  language?: string | null;
};

export type AskSourcesArgInput = {
  question: string;
  filters?: SearchFiltersInput | null;
  scope?: number | null;
  quick?: boolean;
  previous?: string[];
  previous_plan?: unknown | null;
  about?: AboutArgInput | null;
};

export type SearchFiltersInput = {
  words?: string[];
  similar?: string[];
  from?: string[];
  to?: string[];
  with?: string[];
  after?: number | null;
  before?: number | null;
  has_attachment?: boolean;
  unread?: boolean;
  starred?: boolean;
  folder?: string | null;
  include_bin?: boolean;
  account?: number | null;
};

export type AboutArgInput = {
  account_id: number;
  thread_id: string;
};

export type BriefArgInput = {
  saved_only?: boolean;
  language?: string | null;
};

export type ChatArgInput = {
  question: string;
  history?: ChatTurnInput[];
  ids: number[];
  related?: number[];
  language?: string | null;
  plan?: ChatPlanInput;
};

export type ChatTurnInput = {
  role: string;
  text: string;
};

export type ChatPlanInput = {
  words?: string[];
  kind?: string | null;
  total?: number | null;
};

export type AiModelArgInput = {
  model: string;
};

export type SummarizeArgInput = {
  account_id: number;
  thread_id: string;
  language?: string | null;
  saved_only?: boolean;
};

export type AiAppArgInput = {
  id: string;
};

export type PolishArgInput = {
  text: string;
  how: string;
  account_id?: number | null;
};

export type AiKeyArgInput = {
  key: string;
  service?: string | null;
};

export type WriteReplyArgInput = {
  message_id: number;
  instruction?: string;
  live?: string | null;
};

export type TranslateArgInput = {
  message_id: number;
  language: string;
};

export type LockArgInput = {
  locked: boolean;
};

export type ApproveArgInput = {
  id: number;
  number: string;
};

export type SaveAttachmentInput = {
  message_id: number;
  part: number;
};

export type EmailArgInput = {
  email: string;
};

export type VerifyArgInput = {
  email: string;
  code: string;
};

export type AccountArgInput = {
  account_id: number;
};

export type AutoReplyArgInput = {
  account_id: number;
  reply: AutoReplyInput;
};

export type AutoReplyInput = {
  on: boolean;
  subject?: string;
  message?: string;
  starts?: number | null;
  ends?: number | null;
  contacts_only?: boolean;
};

export type AvatarArgInput = {
  address: string;
};

export type BulkArgInput = {
  threads: BulkThreadInput[];
  action: string;
  to?: string | null;
  step?: string | null;
};

export type BulkThreadInput = {
  account_id: number;
  thread_id: string;
  folder_id: number;
};

export type DeviceArgInput = {
  id: number;
};

export type RangeArgInput = {
  from: number;
  to: number;
};

export type EventArgInput = {
  event: EventInputInput;
};

export type EventInputInput = {
  id?: number | null;
  calendar_id: number;
  title: string;
  location?: string;
  notes?: string;
  starts: number;
  ends: number;
  all_day?: boolean;
  repeat?: string | null;
  occurrence?: number | null;
};

export type ContactsArgInput = {
  account_id: number;
  query?: string;
};

export type NewFolderArgInput = {
  account_id: number;
  name: string;
};

export type DeleteFolderArgInput = {
  account_id: number;
  folder_id: number;
};

export type DeleteForeverInput = {
  account_id: number;
  thread_id: string;
  folder_id: number;
};

export type TeamIdArgInput = {
  id: string;
};

export type AddAttachmentInput = {
  id: number;
  name: string;
  mime?: string;
  data: string;
};

export type DraftArgInput = {
  id: number;
};

export type MessageArgInput = {
  message_id: number;
};

export type NewDraftInput = {
  account_id: number;
  mode: string;
  message_id?: number | null;
  date_text?: string | null;
};

export type RemindArgInput = {
  id: number;
  days?: number | null;
};

export type RemoveAttachmentInput = {
  id: number;
  attachment_id: string;
};

export type SaveDraftInput = {
  id: number;
  account_id: number;
  from_address?: string;
  to?: AddrInput[];
  cc?: AddrInput[];
  bcc?: AddrInput[];
  subject?: string;
  html?: string;
  text?: string;
  encrypt?: boolean | null;
  sign?: boolean | null;
  allow_plain?: boolean;
};

export type AddrInput = {
  name: string;
  address: string;
};

export type DueArgInput = {
  quiet_now?: boolean;
  at?: number | null;
};

export type FindProviderArgInput = {
  email: string;
};

export type GetThreadInput = {
  account_id: number;
  thread_id: string;
  folder_id?: number | null;
};

export type InviteArgInput = {
  message_id: number;
  status: string;
};

export type RecoveryArgInput = {
  recovery_key: string;
};

export type ListAllInput = {
  unread_only?: boolean;
  tab?: string | null;
  role: "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive" | "folder";
  limit?: number;
  offset?: number;
  after?: ListCursorInput | null;
};

export type ListCursorInput = {
  pinned: boolean;
  sort_date: number;
  account_id: number;
  folder_id: number;
  thread_id: string;
};

export type FromListInput = {
  folder_id: number;
  address: string;
  screened?: boolean;
};

export type KindArgInput = {
  kind: string;
};

export type SenderListInput = {
  folder_id: number;
};

export type ListThreadsInput = {
  unread_only?: boolean;
  tab?: string | null;
  folder_id: number;
  limit?: number;
  offset?: number;
  after?: ListCursorInput | null;
};

export type MailSignInArgInput = {
  email: string;
  provider: string;
};

export type MailWithInput = {
  account_id?: number | null;
  addresses: string[];
};

export type McpSendDecisionInput = {
  id: string;
  send: boolean;
};

export type MoveThreadInput = {
  account_id: number;
  thread_id: string;
  folder_id: number;
  to: string;
};

export type ForgetLeftArgInput = {
  account_id: number;
  address: string;
};

export type TrackersArgInput = {
  message_id: number;
  companies: string[];
};

export type VcardTextArgInput = {
  text: string;
};

export type PeopleListArgInput = {
  query?: string;
  limit?: number;
};

export type PersonIdArgInput = {
  id: number;
};

export type PersonAddressArgInput = {
  address: string;
};

export type PersonInputInput = {
  id?: number | null;
  name?: string;
  emails?: string[];
  phones?: string[];
  company?: string;
  notes?: string;
};

export type PgpCanEncryptArgInput = {
  account_id: number;
  to?: string[];
};

export type PgpAccountArgInput = {
  account_id: number;
};

export type PgpImportSecretArgInput = {
  account_id: number;
  armored: string;
  passphrase?: string | null;
};

export type PgpAddressArgInput = {
  address: string;
};

export type PgpArmoredArgInput = {
  armored: string;
};

export type InboxOrderInput = {
  account_ids: number[];
};

export type RuleArgInput = {
  rule: RuleInput;
};

export type RuleInput = {
  id?: string;
  sentence?: string;
  enabled?: boolean;
  inbox?: string | null;
  ai?: string | null;
  when: RuleWhenInput;
  then: RuleThenInput;
};

export type RuleWhenInput = {
  from?: string[];
  to?: string[];
  subject?: string[];
  words?: string[];
  has_attachment?: boolean;
  not_from?: string[];
  not_words?: string[];
};

export type RuleThenInput = {
  move_to?: string | null;
  spam?: boolean;
  archive?: boolean;
  trash?: boolean;
  mark_read?: boolean;
  star?: boolean;
  tab?: string | null;
  mute?: boolean;
};

export type SentenceArgInput = {
  sentence: string;
};

export type TemplateArgInput = {
  id?: string | null;
  name: string;
  body: string;
};

export type ScheduleArgInput = {
  id: number;
  send_at: number;
};

export type AddressDecisionInput = {
  address: string;
  allow: boolean;
};

export type SearchArgInput = {
  text?: string | null;
  filters?: SearchFiltersInput | null;
  extra_ids?: number[];
  account?: number | null;
  most?: number | null;
};

export type TextArgInput = {
  text: string;
};

export type UnderstandArgInput = {
  text: string;
  today: string;
  utc_offset_minutes: number;
};

export type SendArgInput = {
  id: number;
  force?: boolean;
  allow_plain?: boolean;
};

export type SenderPriorityArgInput = {
  address: string;
  group: string;
};

export type IdArgInput = {
  id: number;
};

export type RunsArgInput = {
  account_id?: number | null;
  thread_id?: string | null;
};

export type SequenceArgInput = {
  sequence: SequenceInput;
};

export type SequenceInput = {
  id?: number;
  name: string;
  steps: StepInput[];
};

export type StepInput = {
  days: number;
  body: string;
  ai?: boolean;
  at?: number | null;
};

export type SequenceStartArgInput = {
  message_id: number;
  sequence_id?: number | null;
  steps?: StepInput[] | null;
};

export type SenderImagesInput = {
  address: string;
  allowed: boolean;
};

export type SettingArgInput = {
  key: string;
  value: string;
};

export type ThreadFlaggedInput = {
  account_id: number;
  thread_id: string;
  flagged: boolean;
};

export type ThreadSeenInput = {
  account_id: number;
  thread_id: string;
  seen: boolean;
};

export type SortSenderArgInput = {
  address: string;
  category: string;
};

export type SpamClearArgInput = {
  threads: BulkThreadInput[];
};

export type SpamMarkArgInput = {
  threads: BulkThreadInput[];
  block?: boolean;
};

export type UnlistArgInput = {
  address: string;
  kind: string;
};

export type StyleArgInput = {
  account_id: number;
  text: string;
};

export type SubscriptionAddInput = {
  name: string;
  amount: number;
  currency: string;
  period: "week" | "month" | "quarter" | "half_year" | "year";
  next?: number | null;
};

export type SubscriptionEditInput = {
  key: string;
  edit: ChangeInput;
};

export type ChangeInput = {
  name?: string | null;
  amount?: number | null;
  currency?: string | null;
  period?: "week" | "month" | "quarter" | "half_year" | "year" | null;
  next?: number | null;
  status?: "active" | "failed" | "ending" | "cancelled" | "unsure" | "stopped" | null;
  hidden?: boolean | null;
  forget?: boolean;
};

export type SubscriptionKeyInput = {
  key: string;
};

export type SyncArgInput = {
  account_id: number;
  inbox_only?: boolean;
  quiet_now?: boolean;
};

export type TabCountsArgInput = {
  folder_id?: number | null;
  unread?: boolean;
};

export type TagIdArgInput = {
  tag_id: number;
};

export type TagArgInput = {
  id?: number | null;
  name: string;
  colour: string;
};

export type TeamAssignInput = {
  account_id: number;
  thread_id: string;
  expected?: number | null;
  assignee?: number | null;
};

export type DeviceArgForTeamInput = {
  team_id?: number | null;
  id: number;
};

export type TeamCommentArgInput = {
  account_id: number;
  thread_id: string;
  text: string;
  mentions?: number[];
};

export type TeamNameArgInput = {
  name: string;
};

export type TeamSelectorInput = {
  team_id?: number | null;
};

export type TeamTemplateDeleteForTeamInput = {
  team_id?: number | null;
  id: string;
  expected_version: number;
};

export type TeamRoleArgForTeamInput = {
  team_id?: number | null;
  role: string;
};

export type TeamCodeArgInput = {
  code: string;
};

export type TeamPollInput = {
  wait?: boolean;
};

export type TeamPresenceArgInput = {
  account_id: number;
  thread_id: string;
  kind: string;
};

export type TeamTemplateArgForTeamInput = {
  team_id?: number | null;
  id?: string | null;
  name: string;
  body: string;
  expected_version?: number;
};

export type TeamMemberRoleForTeamInput = {
  team_id?: number | null;
  id: number;
  role: string;
};

export type TeamStatusArgInput = {
  account_id: number;
  thread_id: string;
  status: string;
};

export type AccountArgForTeamInput = {
  team_id?: number | null;
  account_id: number;
};

export type TeamThreadArgInput = {
  account_id: number;
  thread_id: string;
};

export type ThreadWhenInput = {
  account_id: number;
  thread_id: string;
  at?: number | null;
};

export type ThreadOnOffInput = {
  account_id: number;
  thread_id: string;
  on: boolean;
};

export type ThreadPriorityArgInput = {
  account_id: number;
  thread_id: string;
  group?: string | null;
};

export type ThreadOnlyInput = {
  account_id: number;
  thread_id: string;
};

export type ThreadTagArgInput = {
  account_id: number;
  thread_id: string;
  tag_id: number;
  on: boolean;
  amount?: number | null;
};

export type UnsubscribeArgInput = {
  message_id: number;
  quietly?: boolean;
};

export type PrefsArgInput = {
  account_id: number;
  prefs: AccountPrefsInput;
};

export type AccountPrefsInput = {
  label?: string;
  color?: number | null;
  in_all_inbox?: boolean;
  signatures?: SignatureInput[];
  signature_new?: string | null;
  signature_reply?: string | null;
  aliases?: AddrInput[];
  reply_from?: string;
  alerts?: string;
  folder_roles?: Record<string, string>;
  default_for_new?: boolean;
  team_shared?: boolean;
  team_id?: number;
  ai_allowed?: boolean;
  shared_ai_allowed?: boolean;
  ai_skip_folders?: string[];
  about?: string;
};

export type SignatureInput = {
  id: string;
  name: string;
  html: string;
};

export type UpdateSettingsInput = {
  account_id: number;
  display_name?: string;
  signature?: string;
  smtp_host?: string;
  smtp_port?: number;
  smtp_security?: "tls" | "starttls" | "plain";
};

export type ConnectionArgInput = {
  account_id: number;
  imap_host: string;
  imap_port: number;
  security?: "tls" | "plain";
  username?: string;
  password?: string | null;
};

export type SavedFileInput = {
  path: string;
  open: boolean;
};

/** What each built command reads. */
export interface CommandArgs {
  account_delete: CodeArgInput;
  account_delete_start: Record<string, never>;
  add_account: AddAccountInput;
  agent_activity: Record<string, never>;
  agent_activity_clear: Record<string, never>;
  ai_ask: AskArgInput;
  ai_ask_sources: AskSourcesArgInput;
  ai_brief: BriefArgInput;
  ai_chat: ChatArgInput;
  ai_choose_model: AiModelArgInput;
  ai_explain: SummarizeArgInput;
  ai_plan_sign_in: AiAppArgInput;
  ai_plan_use: AiAppArgInput;
  ai_plans: Record<string, never>;
  ai_polish: PolishArgInput;
  ai_remove_key: Record<string, never>;
  ai_set_key: AiKeyArgInput;
  ai_short_replies: WriteReplyArgInput;
  ai_spend: Record<string, never>;
  ai_status: Record<string, never>;
  ai_summarize: SummarizeArgInput;
  ai_translate: TranslateArgInput;
  ai_write_reply: WriteReplyArgInput;
  alert_test: Record<string, never>;
  app_lock_set: LockArgInput;
  app_lock_state: Record<string, never>;
  app_settings: Record<string, never>;
  approve_device: ApproveArgInput;
  attachment_preview: SaveAttachmentInput;
  auth_options: Record<string, never>;
  auth_start: EmailArgInput;
  auth_status: Record<string, never>;
  auth_verify: VerifyArgInput;
  auth_with_mail_sign_in: EmailArgInput;
  auto_reply_get: AccountArgInput;
  auto_reply_set: AutoReplyArgInput;
  avatar: AvatarArgInput;
  brief: Record<string, never>;
  bulk_threads: BulkArgInput;
  calendar_connect: AccountArgInput;
  calendar_delete: DeviceArgInput;
  calendar_events: RangeArgInput;
  calendar_list: Record<string, never>;
  calendar_save: EventArgInput;
  calendar_sync: Record<string, never>;
  check_smtp: AccountArgInput;
  clear_saved_mail: Record<string, never>;
  contacts: ContactsArgInput;
  create_folder: NewFolderArgInput;
  delete_folder: DeleteFolderArgInput;
  delete_forever: DeleteForeverInput;
  delete_my_template: TeamIdArgInput;
  draft_add_attachment: AddAttachmentInput;
  draft_discard: DraftArgInput;
  draft_from_message: MessageArgInput;
  draft_get: DraftArgInput;
  draft_list: Record<string, never>;
  draft_new: NewDraftInput;
  draft_remind: RemindArgInput;
  draft_remove_attachment: RemoveAttachmentInput;
  draft_save: SaveDraftInput;
  due_tick: DueArgInput;
  erase_device: Record<string, never>;
  fetch_body: MessageArgInput;
  find_provider: FindProviderArgInput;
  find_signin_code: EmailArgInput;
  finish_setup: Record<string, never>;
  get_thread: GetThreadInput;
  google_cancel: Record<string, never>;
  google_sign_in: Record<string, never>;
  image_senders: Record<string, never>;
  invite_cancelled: MessageArgInput;
  invite_for_message: MessageArgInput;
  invite_respond: InviteArgInput;
  later_counts: Record<string, never>;
  link_status: Record<string, never>;
  link_with_recovery: RecoveryArgInput;
  list_accounts: Record<string, never>;
  list_all: ListAllInput;
  list_devices: Record<string, never>;
  list_folders: AccountArgInput;
  list_from: FromListInput;
  list_later: KindArgInput;
  list_senders: SenderListInput;
  list_threads: ListThreadsInput;
  mail_health: Record<string, never>;
  mail_sign_in: MailSignInArgInput;
  mail_sign_in_cancel: Record<string, never>;
  mail_wait: AccountArgInput;
  mail_wait_stop: AccountArgInput;
  mail_with: MailWithInput;
  mcp_connect: AiAppArgInput;
  mcp_disconnect: AiAppArgInput;
  mcp_send_decide: McpSendDecisionInput;
  mcp_send_next: Record<string, never>;
  mcp_status: Record<string, never>;
  message_source: MessageArgInput;
  move_thread: MoveThreadInput;
  my_templates: Record<string, never>;
  new_recovery_key: Record<string, never>;
  newsletter_forget: ForgetLeftArgInput;
  newsletters: Record<string, never>;
  note_images_held: MessageArgInput;
  note_trackers: TrackersArgInput;
  pending_devices: Record<string, never>;
  people_export_file: Record<string, never>;
  people_export_vcard: Record<string, never>;
  people_import_vcard: VcardTextArgInput;
  people_list: PeopleListArgInput;
  person_delete: PersonIdArgInput;
  person_get: PersonAddressArgInput;
  person_save: PersonInputInput;
  pgp_can_encrypt: PgpCanEncryptArgInput;
  pgp_generate: PgpAccountArgInput;
  pgp_import_secret: PgpImportSecretArgInput;
  pgp_key_accept_change: PgpAddressArgInput;
  pgp_key_delete: PgpAddressArgInput;
  pgp_key_import: PgpArmoredArgInput;
  pgp_keys_list: Record<string, never>;
  pgp_remove: PgpAccountArgInput;
  pgp_status: PgpAccountArgInput;
  privacy_stats: Record<string, never>;
  reject_device: DeviceArgInput;
  remove_account: AccountArgInput;
  remove_device: DeviceArgInput;
  reorder_accounts: InboxOrderInput;
  rule_apply_now: TeamIdArgInput;
  rule_delete: TeamIdArgInput;
  rule_preview: RuleArgInput;
  rule_save: RuleArgInput;
  rule_try_ai: RuleArgInput;
  rule_understand: SentenceArgInput;
  rules_list: Record<string, never>;
  save_attachment: SaveAttachmentInput;
  save_my_template: TemplateArgInput;
  save_original: MessageArgInput;
  schedule_draft: ScheduleArgInput;
  screener_decide: AddressDecisionInput;
  screener_list: Record<string, never>;
  search_mail: SearchArgInput;
  search_meaning: TextArgInput;
  search_servers: SearchArgInput;
  search_understand: UnderstandArgInput;
  send_draft: SendArgInput;
  sender_priority: SenderPriorityArgInput;
  sequence_delete: IdArgInput;
  sequence_runs: RunsArgInput;
  sequence_save: SequenceArgInput;
  sequence_start: SequenceStartArgInput;
  sequence_stop: IdArgInput;
  sequences_list: Record<string, never>;
  set_sender_images: SenderImagesInput;
  set_setting: SettingArgInput;
  set_thread_flagged: ThreadFlaggedInput;
  set_thread_seen: ThreadSeenInput;
  sign_in_providers: Record<string, never>;
  sign_out: Record<string, never>;
  sort_sender: SortSenderArgInput;
  spam_clear: SpamClearArgInput;
  spam_lists: Record<string, never>;
  spam_mark: SpamMarkArgInput;
  spam_report: Record<string, never>;
  spam_unlist: UnlistArgInput;
  start_fresh: Record<string, never>;
  style_get: AccountArgInput;
  style_make: AccountArgInput;
  style_save: StyleArgInput;
  subscription_add: SubscriptionAddInput;
  subscription_edit: SubscriptionEditInput;
  subscription_remove: SubscriptionKeyInput;
  subscriptions: Record<string, never>;
  sync_account: SyncArgInput;
  tab_counts: TabCountsArgInput;
  tag_delete: TagIdArgInput;
  tag_save: TagArgInput;
  tagged_threads: TagIdArgInput;
  tags_list: Record<string, never>;
  team_assign: TeamAssignInput;
  team_cancel_invite: DeviceArgForTeamInput;
  team_comment: TeamCommentArgInput;
  team_create: TeamNameArgInput;
  team_delete: TeamSelectorInput;
  team_delete_comment: TeamIdArgInput;
  team_delete_template: TeamTemplateDeleteForTeamInput;
  team_invite: TeamRoleArgForTeamInput;
  team_invites: TeamSelectorInput;
  team_join: TeamCodeArgInput;
  team_leave: TeamSelectorInput;
  team_poll: TeamPollInput;
  team_presence: TeamPresenceArgInput;
  team_refresh: Record<string, never>;
  team_remove_member: DeviceArgForTeamInput;
  team_save_template: TeamTemplateArgForTeamInput;
  team_set_role: TeamMemberRoleForTeamInput;
  team_set_status: TeamStatusArgInput;
  team_share_inbox: AccountArgForTeamInput;
  team_status: TeamSelectorInput;
  team_templates: TeamSelectorInput;
  team_thread: TeamThreadArgInput;
  team_unshare_inbox: AccountArgInput;
  teams_refresh: Record<string, never>;
  teams_status: Record<string, never>;
  thread_follow_up: ThreadWhenInput;
  thread_mute: ThreadOnOffInput;
  thread_pin: ThreadOnOffInput;
  thread_priority: ThreadPriorityArgInput;
  thread_shared: ThreadOnlyInput;
  thread_snooze: ThreadWhenInput;
  thread_summary: GetThreadInput;
  thread_tag: ThreadTagArgInput;
  unschedule_draft: DraftArgInput;
  unsubscribe: UnsubscribeArgInput;
  update_account_prefs: PrefsArgInput;
  update_account_settings: UpdateSettingsInput;
  update_connection: ConnectionArgInput;
  use_saved_file: SavedFileInput;
  vault_sync: Record<string, never>;
}

/** What each built command answers. */
export interface CommandAnswers {
  account_delete: any;
  account_delete_start: any;
  add_account: Account;
  agent_activity: ActivityRow[];
  agent_activity_clear: any;
  ai_ask: any;
  ai_ask_sources: any;
  ai_brief: NeedsYouBrief | null;
  ai_chat: any;
  ai_choose_model: AiStatus;
  ai_explain: any;
  ai_plan_sign_in: SignInStarted;
  ai_plan_use: AiStatus;
  ai_plans: PlanRow[];
  ai_polish: Polished;
  ai_remove_key: AiStatus;
  ai_set_key: AiStatus;
  ai_short_replies: ShortReplies;
  ai_spend: AiSpend;
  ai_status: AiStatus;
  ai_summarize: any;
  ai_translate: Translated;
  ai_write_reply: WrittenReply;
  alert_test: AlertSent;
  app_lock_set: LockState;
  app_lock_state: LockState;
  app_settings: Record<string, string>;
  approve_device: DeviceApproved;
  attachment_preview: Preview;
  auth_options: AuthOptionsReply;
  auth_start: any;
  auth_status: AuthStatus;
  auth_verify: any;
  auth_with_mail_sign_in: any;
  auto_reply_get: any;
  auto_reply_set: SettingSaved;
  avatar: SenderPicture;
  brief: Brief;
  bulk_threads: BulkDone;
  calendar_connect: CalendarList;
  calendar_delete: EventDeleted;
  calendar_events: Occurrence[];
  calendar_list: CalendarList;
  calendar_save: EventSaved;
  calendar_sync: CalendarList;
  check_smtp: SmtpCheck;
  clear_saved_mail: Cleared;
  contacts: Contact[];
  create_folder: Folder;
  delete_folder: Moved;
  delete_forever: Deleted;
  delete_my_template: TemplateDeleted;
  draft_add_attachment: Draft;
  draft_discard: DraftDiscarded;
  draft_from_message: Draft;
  draft_get: Draft;
  draft_list: Draft[];
  draft_new: Draft;
  draft_remind: Draft;
  draft_remove_attachment: Draft;
  draft_save: Draft;
  due_tick: DueDone;
  erase_device: any;
  fetch_body: Body;
  find_provider: Found;
  find_signin_code: any;
  finish_setup: any;
  get_thread: MessageDetail[];
  google_cancel: Cancelled;
  google_sign_in: any;
  image_senders: string[];
  invite_cancelled: InviteRemoved;
  invite_for_message: InviteInfo | null;
  invite_respond: InviteAnswer;
  later_counts: LaterCounts;
  link_status: any;
  link_with_recovery: any;
  list_accounts: Account[];
  list_all: ThreadSummary[];
  list_devices: DeviceEntry[];
  list_folders: Folder[];
  list_from: ThreadSummary[];
  list_later: ThreadSummary[];
  list_senders: SenderRow[];
  list_threads: ThreadSummary[];
  mail_health: MailHealth;
  mail_sign_in: Account;
  mail_sign_in_cancel: Cancelled;
  mail_wait: WatchPair;
  mail_wait_stop: Stopped;
  mail_with: ThreadSummary[];
  mcp_connect: McpStatus;
  mcp_disconnect: McpStatus;
  mcp_send_decide: any;
  mcp_send_next: any;
  mcp_status: McpStatus;
  message_source: MessageSource;
  move_thread: Moved;
  my_templates: any;
  new_recovery_key: any;
  newsletter_forget: LeftForgotten;
  newsletters: Newsletter[];
  note_images_held: Noted;
  note_trackers: Noted;
  pending_devices: WaitingDevice[];
  people_export_file: PeopleExported;
  people_export_vcard: VcardText;
  people_import_vcard: VcardImported;
  people_list: PeopleRow[];
  person_delete: PersonDeleted;
  person_get: PersonCard;
  person_save: Person;
  pgp_can_encrypt: PgpCanEncrypt;
  pgp_generate: PgpStatus;
  pgp_import_secret: PgpStatus;
  pgp_key_accept_change: PgpSaved;
  pgp_key_delete: PgpDeleted;
  pgp_key_import: PgpSaved[];
  pgp_keys_list: PgpKeyEntry[];
  pgp_remove: PgpRemoved;
  pgp_status: PgpStatus;
  privacy_stats: PrivacyStats;
  reject_device: any;
  remove_account: Removed;
  remove_device: any;
  reorder_accounts: Account[];
  rule_apply_now: RuleApplied;
  rule_delete: RuleDeleted;
  rule_preview: RulePreview;
  rule_save: Rule;
  rule_try_ai: RuleTried;
  rule_understand: RuleUnderstood;
  rules_list: Rule[];
  save_attachment: Saved;
  save_my_template: TemplateSaved;
  save_original: Saved;
  schedule_draft: ScheduleAnswer;
  screener_decide: ScreenerDecided;
  screener_list: SenderRow[];
  search_mail: any;
  search_meaning: any;
  search_servers: any;
  search_understand: SearchUnderstanding;
  send_draft: SendAnswer;
  sender_priority: PriorityDone;
  sequence_delete: SequenceDeleted;
  sequence_runs: Run[];
  sequence_save: Sequence;
  sequence_start: Run;
  sequence_stop: Run;
  sequences_list: Sequence[];
  set_sender_images: ImagesAllowed;
  set_setting: SettingSaved;
  set_thread_flagged: Changed;
  set_thread_seen: Changed;
  sign_in_providers: Record<string, boolean>;
  sign_out: any;
  sort_sender: SenderSorted;
  spam_clear: BulkDone;
  spam_lists: SenderLists;
  spam_mark: BulkDone;
  spam_report: SpamReport;
  spam_unlist: SenderLists;
  start_fresh: any;
  style_get: StyleProfile | null;
  style_make: StyleProfile;
  style_save: StyleProfile | null;
  subscription_add: Subscriptions;
  subscription_edit: Subscriptions;
  subscription_remove: Subscriptions;
  subscriptions: Subscriptions;
  sync_account: SyncStats;
  tab_counts: Record<string, number>;
  tag_delete: TagDeleted;
  tag_save: Tag;
  tagged_threads: ThreadSummary[];
  tags_list: Tag[];
  team_assign: any;
  team_cancel_invite: any;
  team_comment: TeamCommentId;
  team_create: any;
  team_delete: any;
  team_delete_comment: any;
  team_delete_template: any;
  team_invite: any;
  team_invites: any;
  team_join: any;
  team_leave: any;
  team_poll: TeamPollAnswer;
  team_presence: any;
  team_refresh: any;
  team_remove_member: any;
  team_save_template: any;
  team_set_role: any;
  team_set_status: any;
  team_share_inbox: InboxShared;
  team_status: any;
  team_templates: TeamTemplate[];
  team_thread: any;
  team_unshare_inbox: InboxShared;
  teams_refresh: any;
  teams_status: any;
  thread_follow_up: FollowUpAnswer;
  thread_mute: MutedAnswer;
  thread_pin: PinnedAnswer;
  thread_priority: PriorityDone;
  thread_shared: Shared;
  thread_snooze: SnoozeAnswer;
  thread_summary: ThreadSummary | null;
  thread_tag: ThreadTag[];
  unschedule_draft: Draft;
  unsubscribe: Unsubscribed;
  update_account_prefs: AccountSaved;
  update_account_settings: AccountSaved;
  update_connection: AccountSaved;
  use_saved_file: FileUsed;
  vault_sync: VaultSynced;
}

/** The argument record of command `K`. */
export type Args<K extends string> = K extends keyof CommandArgs ? CommandArgs[K] : Record<string, unknown>;
/** The answer of command `K`. */
export type Answer<K extends string> = K extends keyof CommandAnswers ? CommandAnswers[K] : any;
