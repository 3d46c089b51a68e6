// The Keyboard shortcuts page: a fixed list, one section per group, the keys on the right.
import { translate } from "../../i18n";
import { shortcutText } from "../../i18n/shortcuts";
import { SettingsPage, SettingsRow, SettingsSection } from "../blocks";

/** A label shown as it stands: the same word the menus and buttons already show. */
interface Line {
  keys: string;
  label: string;
  asIs?: boolean;
}

const mod = (key: string) => shortcutText(`mod+${key}`);

function groups(): { title: string; asIs?: boolean; lines: Line[] }[] {
  return [
    {
      title: "Writing",
      asIs: true,
      lines: [
        { keys: mod("n"), label: "New message" },
        { keys: mod("r"), label: "Reply", asIs: true },
        { keys: mod("enter"), label: "Send", asIs: true },
        { keys: shortcutText("esc"), label: "Close the message and keep it as a draft" },
      ],
    },
    {
      title: "Moving around",
      lines: [
        { keys: mod("k"), label: "Do anything by typing it" },
        { keys: mod("f"), label: "Search all email" },
        { keys: mod("1"), label: "All Inbox" },
        { keys: `${mod("2")}, ${mod("3")}…`, label: "Switch to each inbox" },
        { keys: mod("comma"), label: "Settings", asIs: true },
        { keys: mod("\\"), label: "Collapse or expand the sidebar" },
      ],
    },
    {
      title: "Email list",
      lines: [
        { keys: mod("a"), label: "Select everything in the list" },
        { keys: `${shortcutText("mod")} click`, label: "Select one more" },
        { keys: `${shortcutText("shift")} click`, label: "Select a range" },
        { keys: shortcutText("esc"), label: "Clear the selection" },
        { keys: "Delete", label: "Move to the bin or archive, as chosen in General" },
      ],
    },
    {
      title: "Single keys",
      lines: [
        { keys: "J / K", label: "Next or previous email" },
        { keys: "E", label: "Archive", asIs: true },
        { keys: "#", label: "Delete", asIs: true },
        { keys: "D", label: "Done: out of Needs you" },
        { keys: "S", label: "Star or remove the star" },
        { keys: "U", label: "Mark read or unread" },
        { keys: "H", label: "Snooze until tomorrow morning" },
        { keys: "P", label: "Pin or unpin" },
        { keys: "M", label: "Mute", asIs: true },
        { keys: "R / A / F", label: "Reply, reply all or forward" },
        { keys: "C", label: "New message" },
        { keys: "/", label: "Search", asIs: true },
      ],
    },
  ];
}

export function ShortcutsPage() {
  return (
    <SettingsPage title={translate("Keyboard shortcuts")}>
      {groups().map((group) => (
        <SettingsSection key={group.title} title={group.asIs ? group.title : translate(group.title)}>
          {group.lines.map((line) => (
            <SettingsRow key={`${line.keys}|${line.label}`} label={line.asIs ? line.label : translate(line.label)}>
              <span class="kbd">{line.keys}</span>
            </SettingsRow>
          ))}
        </SettingsSection>
      ))}
    </SettingsPage>
  );
}
