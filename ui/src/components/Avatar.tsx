import { useEffect, useState } from "preact/hooks";
import { avatarHue, avatarInitials, onSenderPicturesCleared, senderPicture, type SenderPicture } from "./avatar";

export type AvatarSize = "xs" | "s" | "m";

/** The picture for an address from the page-wide cache, asked again whenever the cache clears. */
function useSenderPicture(address: string | undefined): SenderPicture | null {
  const [answer, setAnswer] = useState<SenderPicture | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => onSenderPicturesCleared(() => setRound((r) => r + 1)), []);
  useEffect(() => {
    setAnswer(null);
    if (!address) return;
    let live = true;
    void senderPicture(address).then((got) => {
      // Most senders have no picture: their answer draws the initials already drawn, and keeping
      // it would re-render every avatar a scroll mounts once more.
      if (live) setAnswer(got.picture ? got : null);
    });
    return () => {
      live = false;
    };
  }, [address, round]);
  return answer;
}

export function Avatar({
  name,
  address,
  size = "m",
  hue,
}: {
  name: string;
  address?: string;
  size?: AvatarSize;
  hue?: number;
}) {
  const picture = useSenderPicture(address);
  // The answer whose picture failed to load; a fresh answer (after the cache cleared) tries again.
  const [broken, setBroken] = useState<SenderPicture | null>(null);
  const h = hue ?? avatarHue(name.toLowerCase());
  const src = picture?.picture && picture !== broken ? picture.picture : null;
  return (
    <span class={`avatar avatar-${size}`} style={{ "--h": String(h) }} aria-hidden="true">
      {avatarInitials(name)}
      {src && (
        <img
          class={picture?.kind === "logo" ? "avatar-picture-logo" : "avatar-picture-person"}
          src={src}
          alt=""
          draggable={false}
          onError={() => setBroken(picture)}
        />
      )}
    </span>
  );
}

export function AccountDot({ address, hue }: { address: string; hue?: number }) {
  const h = hue ?? avatarHue(address.toLowerCase());
  return <span class="account-dot" style={{ "--h": String(h) }} aria-hidden="true" />;
}
