// A page holding only the thread list with 5,000 rows, for the scrolling test in chromium.
import { render } from "preact";
import "../../src/styles/tokens.css";
import { ThreadList } from "../../src/thread-list";

const DAY = 86_400;
const now = Math.floor(Date.now() / 1000);
const threads = Array.from({ length: 5000 }, (_, i) => ({
  account_id: 1,
  thread_id: `t${i}`,
  subject: `Subject ${i}`,
  participants: [`Sender ${i % 37}`],
  snippet: i % 3 === 0 ? "" : `Preview of message ${i}`,
  last_date: now - Math.floor(i / 50) * DAY,
  message_count: 1 + (i % 4),
  unread_count: i % 5 === 0 ? 1 : 0,
  team: i % 7 === 0 ? { replying: ["Ann"] } : null,
}));

const w = window as unknown as { nearEnd: number; picked: string[] };
w.nearEnd = 0;
render(
  <ThreadList
    title="Inbox"
    threads={threads}
    openKey="1:t2"
    selected={new Set(["1:t1", "1:t3"])}
    showPictures={false}
    onNearEnd={() => void w.nearEnd++}
    onPick={() => {}}
  />,
  document.getElementById("root")!,
);
