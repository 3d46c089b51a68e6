// The messages of the conversation being read in the panel, as message cards: the last and the
// unseen ones open, the sender's pictures as the picture-sender list says.
import { useEffect } from "preact/hooks";
import { useSettings } from "../frame/SettingsContext";
import { MessageCard, type MessageDetail, loadPictureSenders, setPictureSender, startsOpen, usePictureSenders } from "../reader";
import type { Reading } from "./model";

export function PanelMessages({
  reading,
  onCompose,
  onSpam,
}: {
  reading: Reading;
  onCompose?: (message: MessageDetail, mode: "reply" | "reply_all" | "forward") => void;
  /** Spam (true) or not spam, from a warning's buttons. */
  onSpam?: (on: boolean) => void;
}) {
  const { settings } = useSettings();
  const trusted = usePictureSenders();
  useEffect(() => void loadPictureSenders(), []);
  const messages = (reading.messages ?? []) as MessageDetail[];
  const needsYou = reading.thread["needs_you"] === true;
  return (
    <div class="panel-messages">
      {messages.map((m, i) => {
        const address = m.from.address.toLowerCase();
        return (
          <MessageCard
            key={m.id}
            message={m}
            startOpen={startsOpen(messages, i)}
            showPicture={m.risk === 0}
            trustedSender={!!address && trusted.includes(address)}
            onTrustSender={address ? (allowed) => setPictureSender(address, allowed) : undefined}
            remoteImages={settings["remote_images"]}
            keyFacts={i === messages.length - 1 && needsYou}
            onCompose={onCompose ? (mode) => onCompose(m, mode) : undefined}
            onSpam={onSpam ? () => onSpam(true) : undefined}
            onNotSpam={onSpam ? () => onSpam(false) : undefined}
          />
        );
      })}
    </div>
  );
}
