// Every control in each of its states on one page, for looking at and for the browser tests'
// screenshots. Built into development and test builds only (see main.tsx); the release bundle
// never contains it. Query parameters set the root attributes the settings would set:
// theme, reading, density, preview.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { Archive, Bell, Inbox, Mail, Pencil, Search, Settings, Star, Trash2 } from "lucide-preact";
import {
  AccountDot,
  Avatar,
  ConfirmDialog,
  ContextMenu,
  Dialog,
  DownloadBar,
  DropdownMenu,
  Icon,
  IconButton,
  MenuCount,
  MenuItem,
  MenuKey,
  MenuSep,
  PasswordField,
  ProblemLine,
  ProviderLogo,
  SelectionBar,
  SendingToast,
  Spinner,
  TooltipLayer,
  setSenderPictureSource,
} from "../components";
import { translate } from "../i18n";
import { shortcutText } from "../i18n/shortcuts";
import { ChoiceMenu, Segmented, SettingsEmpty, SettingsPage, SettingsRow, SettingsSection, Switch } from "../settings";
import { WritingDemos } from "./WritingDemos";

const PERSON_PICTURE =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><rect width="40" height="40" fill="#c98a5a"/><circle cx="20" cy="16" r="7" fill="#f3d7bf"/><rect x="8" y="26" width="24" height="16" rx="8" fill="#38507a"/></svg>',
  );
const LOGO_PICTURE =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><path d="M6 30 20 8l14 22z" fill="#e4572e"/></svg>',
  );

function galleryPictures(address: string) {
  if (address.startsWith("person@")) return Promise.resolve({ picture: PERSON_PICTURE, kind: "person" as const });
  if (address.startsWith("logo@")) return Promise.resolve({ picture: LOGO_PICTURE, kind: "logo" as const });
  if (address.startsWith("broken@")) return Promise.resolve({ picture: "data:image/png;base64,AAAA", kind: "person" as const });
  return Promise.reject(new Error("no picture"));
}

function applyRootAttributes(params: URLSearchParams) {
  const root = document.documentElement;
  for (const name of ["theme", "reading", "density", "preview"]) {
    const value = params.get(name);
    if (value) root.setAttribute(`data-${name}`, value);
  }
}

function Section({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <section style={{ marginBottom: "28px" }}>
      <h2 style={{ fontSize: "var(--text-s)", fontWeight: 600, color: "var(--ink-3)", marginBottom: "10px", textTransform: "uppercase", letterSpacing: "var(--tracking-caps)" }}>
        {title}
      </h2>
      <div style={{ display: "flex", flexWrap: "wrap", gap: "12px", alignItems: "center" }}>{children}</div>
    </section>
  );
}

const staticMenu = { position: "static", animation: "none" } as const;

function StaticMenu() {
  return (
    <div class="menu" role="menu" aria-label="Sample menu" style={staticMenu}>
      <MenuItem icon={Inbox} label={translate("Inbox")} trailing={<MenuCount>12</MenuCount>} />
      <MenuItem icon={Archive} label={translate("Archive")} trailing={<MenuKey>E</MenuKey>} />
      <MenuItem icon={Pencil} label="A very long item label that has to be cut to one line in the menu" />
      <MenuSep />
      <MenuItem icon={Star} label={translate("Star")} disabled />
      <MenuItem icon={Trash2} label={translate("Delete")} danger trailing={<MenuKey>{shortcutText("mod+backspace")}</MenuKey>} />
    </div>
  );
}

function LiveMenus() {
  const items = (close: () => void) => (
    <>
      <MenuItem icon={Inbox} label="First" action={close} />
      <MenuItem icon={Archive} label="Second" action={close} />
      <MenuItem icon={Trash2} label="Third" danger action={close} />
      <MenuItem icon={Star} label="Unavailable" disabled />
    </>
  );
  return (
    <>
      <DropdownMenu label="Sample actions" trigger={(t) => <button id="menu-basic" class="btn btn-secondary" {...t}>Open menu</button>}>
        {items}
      </DropdownMenu>
      <DropdownMenu label="Full width" fullWidth trigger={(t) => <button id="menu-full" class="btn btn-secondary" style={{ width: "260px" }} {...t}>Full-width menu</button>}>
        {items}
      </DropdownMenu>
      <DropdownMenu label="Above" placement="above" align="end" trigger={(t) => <button id="menu-above" class="btn btn-secondary" {...t}>Above, end</button>}>
        {items}
      </DropdownMenu>
      <div style={{ position: "fixed", right: "0px", top: "120px", zIndex: 5 }}>
        <DropdownMenu label="Right edge" trigger={(t) => <button id="menu-right" class="btn btn-sm btn-secondary" {...t}>Edge</button>}>
          {items}
        </DropdownMenu>
      </div>
    </>
  );
}

/** A settings page built from the blocks every page uses, each control live. */
function SettingsBlocks() {
  const [on, setOn] = useState(true);
  const [size, setSize] = useState("m");
  const [font, setFont] = useState("serif");
  const sizes = [
    { value: "s", label: "Small" },
    { value: "m", label: "Medium" },
    { value: "l", label: "Large" },
  ];
  const fonts = [
    { value: "sans", label: "Sans" },
    { value: "serif", label: "Serif" },
  ];
  return (
    <div id="settings-blocks" style={{ width: "560px" }}>
      <SettingsPage title="Page title" intro="One line about the page." action={<button class="btn btn-sm btn-secondary">Action</button>}>
        <SettingsSection title="Section" note="A note under the group.">
          <SettingsRow icon={Bell} label="A switch" help="A help line under the label.">
            <Switch on={on} label="A switch" change={setOn} />
          </SettingsRow>
          <SettingsRow label="Segments">
            <Segmented label="Segments" options={sizes} value={size} choose={setSize} />
          </SettingsRow>
          <SettingsRow label="Segments, disabled">
            <Segmented label="Segments, disabled" options={sizes} value="m" disabled choose={setSize} />
          </SettingsRow>
          <SettingsRow label="A choice menu">
            <ChoiceMenu label="A choice menu" options={fonts} value={font} choose={setFont} />
          </SettingsRow>
          <SettingsRow label="Nothing chosen">
            <ChoiceMenu label="Nothing chosen" options={fonts} value="" choose={setFont} />
          </SettingsRow>
          <SettingsRow label="Stacked" help="The control goes under the text." stacked>
            <input type="text" aria-label="Stacked" style={{ width: "100%" }} />
          </SettingsRow>
        </SettingsSection>
        <SettingsEmpty title="Nothing here yet" text="A muted line for an empty page." />
      </SettingsPage>
      <output id="settings-blocks-state">{`${on ? "on" : "off"} ${size} ${font}`}</output>
    </div>
  );
}

function DialogDemos() {
  const [open, setOpen] = useState<"plain" | "confirm" | null>(null);
  const [result, setResult] = useState("");
  return (
    <>
      <button id="open-dialog" class="btn btn-secondary" onClick={() => setOpen("plain")}>Open dialog</button>
      <button id="open-confirm" class="btn btn-secondary" onClick={() => setOpen("confirm")}>Open confirm</button>
      <output id="dialog-result">{result}</output>
      {open === "plain" && (
        <Dialog
          title="Dialog title"
          subtitle="A sub-title kept to one line, however long it is allowed to run on"
          close={() => {
            setResult("closed");
            setOpen(null);
          }}
          footer={<button class="btn btn-primary" onClick={() => setOpen(null)}>{translate("Done")}</button>}
        >
          <p style={{ marginBottom: "12px" }}>A menu inside a dialog: Escape closes the menu only.</p>
          <DropdownMenu label="In the dialog" trigger={(t) => <button id="dialog-menu" class="btn btn-secondary" {...t}>Menu in dialog</button>}>
            {(close) => (
              <>
                <MenuItem label="One" action={close} />
                <MenuItem label="Two" action={close} />
              </>
            )}
          </DropdownMenu>
        </Dialog>
      )}
      {open === "confirm" && (
        <ConfirmDialog
          danger
          title={translate("Delete {n} conversations for good?", { n: 3 })}
          body={translate("They'll be removed from this folder for good. This can't be undone.")}
          keepLabel={translate("Keep")}
          confirmLabel={translate("Yes, delete for good")}
          keep={() => {
            setResult("kept");
            setOpen(null);
          }}
          confirm={() => {
            setResult("confirmed");
            setOpen(null);
          }}
        />
      )}
    </>
  );
}

function ContextDemo() {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <div
      id="context-area"
      class="tip"
      style={{ width: "220px", height: "60px" }}
      onContextMenu={(e) => {
        e.preventDefault();
        setAt({ x: e.clientX, y: e.clientY });
      }}
    >
      Right-click here
      {at && (
        <ContextMenu x={at.x} y={at.y} label="Context" close={() => setAt(null)}>
          <MenuItem icon={Mail} label={translate("Mark unread")} action={() => setAt(null)} />
          <MenuItem icon={Trash2} label={translate("Delete")} danger action={() => setAt(null)} />
        </ContextMenu>
      )}
    </div>
  );
}

/** A static rendering of a dialog's parts, so screenshots show them without a scrim. */
function DialogSample() {
  return (
    <div class="dialog dialog-s" style={{ animation: "none" }}>
      <div class="dialog-head">
        <div class="dialog-titles">
          <div class="dialog-title">{translate("Delete this conversation for good?")}</div>
        </div>
      </div>
      <div class="dialog-body">
        <p>{translate("They'll be removed from this folder for good. This can't be undone.")}</p>
      </div>
      <div class="dialog-foot">
        <button class="btn btn-secondary">{translate("Keep")}</button>
        <button class="btn btn-danger">{translate("Yes, delete for good")}</button>
      </div>
    </div>
  );
}

const TAG_COLOURS = ["gray", "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"];

export function Gallery() {
  useState(() => {
    // Before the first avatars ask (children's effects run before their parent's).
    setSenderPictureSource(galleryPictures);
    applyRootAttributes(new URLSearchParams(window.location.search));
  });
  const [pressed, setPressed] = useState(false);
  const [toggled, setToggled] = useState(true);
  const [segment, setSegment] = useState("day");
  return (
    <div style={{ padding: "24px 24px 96px 72px" }}>
      <TooltipLayer />
      <h1 style={{ fontSize: "var(--text-xl)", fontWeight: 650, letterSpacing: "var(--tracking-display)", marginBottom: "20px" }}>Controls</h1>

      <Section title="Type">
        <span style={{ fontSize: "var(--text-2xs)" }}>2xs</span>
        <span style={{ fontSize: "var(--text-s)" }}>s</span>
        <span style={{ fontSize: "var(--text-read)" }}>{translate("Downloading emails")}</span>
        <span style={{ fontSize: "var(--text-l)" }}>l</span>
        <span id="code-sample" class="code-text">482913</span>
        <span id="count-sample" class="selection-count">128</span>
        <span id="phone-only" class="phone-only pill">phone</span>
        <span class="selectable" style={{ fontSize: "var(--text-s)", color: "var(--ink-2)" }}>Selectable text</span>
      </Section>

      <Section title="Buttons">
        <button class="btn btn-primary">{translate("Send now")}</button>
        <button class="btn btn-secondary">{translate("Keep")}</button>
        <button class="btn btn-danger">{translate("Delete")}</button>
        <button class="btn btn-ghost">{translate("Undo")}</button>
        <button class="btn btn-primary" disabled>Disabled</button>
        <button class="btn btn-sm btn-secondary">Small</button>
        <button class="btn btn-lg btn-primary">Large</button>
        <button class="link-btn">{translate("Clear selection")}</button>
        <div style={{ width: "240px" }}>
          <button class="btn btn-block btn-secondary">Block</button>
        </div>
      </Section>

      <Section title="Icon buttons">
        <IconButton id="tip-plain" icon={Search} label="Search" shortcut="mod+k" />
        <IconButton id="tip-pressed" icon={Star} label={translate("Star")} pressed={pressed} action={() => setPressed((p) => !p)} />
        <IconButton icon={Bell} label="Small" small />
        <IconButton icon={Settings} label={translate("Settings")} spinning />
        <IconButton icon={Trash2} label={translate("Delete")} disabled />
        <button id="tip-now" class="btn btn-sm btn-secondary" data-tip="At once" data-tip-now="">At once</button>
        <button id="tip-changing" class="btn btn-sm btn-secondary" data-tip="Before">Changing tip</button>
      </Section>

      <Section title="Inputs">
        <input type="text" placeholder="name@example.com" />
        <div style={{ width: "240px" }}>
          <PasswordField id="password" placeholder="Password" />
        </div>
        <select>
          <option>{translate("Follow the system")}</option>
        </select>
      </Section>

      <Section title="Marks and notes">
        <span class="pill">12</span>
        <span class="pill pill-new">New</span>
        <span class="kbd">{shortcutText("mod+n")}</span>
        <div class="tip">A tip on a sunken note.</div>
        <ProblemLine text={`Connect a bigger AI in ${translate("Settings")} › ${translate("AI")}.`} />
        <ProblemLine text="">
          <span>A problem drawn from children</span>
        </ProblemLine>
      </Section>

      <Section title="Icons and spinners">
        <Icon icon={Inbox} size="xs" />
        <Icon icon={Inbox} size="s" />
        <Icon icon={Inbox} size="m" />
        <Icon icon={Inbox} size="l" />
        <Spinner size="xs" />
        <Spinner />
        <Spinner size="m" />
        <Spinner size="l" />
      </Section>

      <Section title="Progress">
        {[
          [0, 500],
          [250, 500],
          [700, 500],
          [3, null],
        ].map(([done, total]) => (
          <div style={{ width: "160px" }}>
            <DownloadBar done={done as number} total={total} />
          </div>
        ))}
      </Section>

      <Section title="Marks">
        <ProviderLogo provider="google" />
        <ProviderLogo provider="microsoft" />
        <ProviderLogo provider="icloud" />
        <ProviderLogo />
      </Section>

      <Section title="Avatars, dots and tags">
        <Avatar name="Jane Doe <jane@example.com>" size="xs" />
        <Avatar name="Jane Doe" size="s" />
        <Avatar name="van der Berg" />
        <Avatar name="Person" address="person@example.com" />
        <Avatar name="Shop" address="logo@example.com" />
        <Avatar name="Broken Picture" address="broken@example.com" />
        <Avatar name="No Picture" address="nobody@example.com" />
        <AccountDot address="jane@example.com" />
        <AccountDot address="work@example.com" hue={200} />
        {TAG_COLOURS.map((colour) => (
          <span class="tag-pill" data-colour={colour}>
            <span class="tag-dot" data-colour={colour} style={{ marginRight: "5px" }} />
            {colour}
          </span>
        ))}
        {[["event-chip", 220], ["event-chip event-chip-allday", 142], ["event-card", 26]].map(([cls, h]) => (
          <span class={cls as string} style={{ "--h": String(h), padding: "3px 10px", borderRadius: "var(--r-s)", fontSize: "var(--text-xs)" }}>
            {cls}
          </span>
        ))}
        <span class="event-swatch" style={{ "--h": "268", width: "12px", height: "12px", borderRadius: "var(--r-xs)" }} />
      </Section>

      <Section title="Rows, switch and segments">
        <div style={{ width: "300px" }}>
          {["row", "row row-unread", "row row-menu-open", "row row-open", "row row-picked"].map((cls) => (
            <div class={cls} style={{ padding: "6px 10px", fontSize: "var(--text-s)" }}>{cls}</div>
          ))}
        </div>
        <button class="toggle" role="switch" aria-checked={toggled} aria-label="Switch" onClick={() => setToggled((t) => !t)} />
        <button class="toggle" role="switch" aria-checked={false} aria-label="Switch off" />
        <div class="segmented" role="radiogroup">
          {["day", "week", "month"].map((s) => (
            <button role="radio" aria-checked={segment === s} onClick={() => setSegment(s)}>{s}</button>
          ))}
        </div>
      </Section>

      <Section title="Settings blocks">
        <SettingsBlocks />
      </Section>

      <Section title="Menus">
        <StaticMenu />
        <LiveMenus />
        <ContextDemo />
      </Section>

      <Section title="Dialogs">
        <DialogSample />
        <DialogDemos />
      </Section>

      <Section title="Sending">
        <div style={{ position: "relative", height: "56px", width: "420px", transform: "translateZ(0)" }}>
          <SendingToast from={0} sendAt={10_000} clock={4_200} undo={() => {}} sendNow={() => {}} />
        </div>
      </Section>

      <Section title="Selection">
        <div style={{ width: "520px", border: "1px solid var(--line)", borderRadius: "var(--r-l)" }}>
          <SelectionBar count={3} inBin={false} inSpam={false} canGoToInbox spam={() => {}} action={() => {}} move={() => {}} clear={() => {}} />
        </div>
      </Section>

      <Section title="Writing">
        <WritingDemos />
      </Section>

      <Section title="Message frames">
        <iframe class="mail-frame" title="Email content" style={{ width: "260px", height: "60px" }} srcdoc="<p style='font:14px sans-serif'>Light paper</p>" />
        <iframe class="mail-frame mail-frame-dark" title="Email content" style={{ width: "260px", height: "60px" }} srcdoc="<meta name='color-scheme' content='dark'><p style='font:14px sans-serif;color:#eee'>Dark frame</p>" />
      </Section>

      <nav data-rail="" style={{ position: "fixed", left: "0px", top: "300px", display: "flex", flexDirection: "column", gap: "4px", padding: "4px", background: "var(--sidebar)", borderRadius: "0 var(--r-l) var(--r-l) 0" }}>
        <IconButton id="tip-rail" icon={Inbox} label={translate("Inbox")} />
      </nav>
      <button id="tip-top" class="btn btn-sm btn-secondary" data-tip="Top tip" style={{ position: "fixed", top: "4px", right: "120px" }}>
        Top
      </button>
      <button id="tip-bottom" class="btn btn-sm btn-secondary" data-tip="Bottom tip" style={{ position: "fixed", bottom: "8px", right: "120px" }}>
        Bottom
      </button>
    </div>
  );
}
