// The OpenPGP state of a message body under its header: a problem alone (marked bad), or what
// holds of encryption and signature joined by " · ", with a tip where the signature needs one.
import { translate } from "../i18n";
import type { PgpInfo } from "../generated/records";

type Piece = { text: string; bad?: boolean; tip?: string };

export function pgpPieces(pgp: PgpInfo): Piece[] {
  if (pgp.problem) return [{ text: pgp.problem, bad: true }];
  const pieces: Piece[] = [];
  if (pgp.encrypted) pieces.push({ text: translate("Encrypted: only you could read this") });
  if (pgp.signed) {
    if (pgp.verified && pgp.signer)
      pieces.push({ text: translate("Signed by {signer}, and the signature checks out").replace("{signer}", pgp.signer) });
    else if (pgp.verified) pieces.push({ text: translate("Signed, and the signature checks out") });
    else if (pgp.signer_unconfirmed)
      pieces.push({
        text: translate("Signed with a key from their earlier email, not confirmed"),
        tip: translate("Their key came with an earlier email from them. To confirm it, add their key yourself in Settings."),
      });
    else
      pieces.push({
        text: translate("Signed, but the signature couldn't be checked"),
        bad: true,
        tip: translate("Their key isn't known here, or the email was changed after it was signed."),
      });
  }
  return pieces;
}

export function PgpNote({ pgp }: { pgp: PgpInfo }) {
  const pieces = pgpPieces(pgp);
  if (pieces.length === 0) return null;
  const bad = pieces.some((p) => p.bad);
  const tip = pieces.find((p) => p.tip)?.tip;
  return (
    <div class="message-card-note" data-note="pgp" data-bad={bad ? "true" : undefined} data-tip={tip}>
      {pieces.map((p) => p.text).join(" · ")}
    </div>
  );
}
