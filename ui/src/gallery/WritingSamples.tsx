// The writing controls on the gallery: the body editor (plain and busy), the signature editor and
// a recipient field holding a named chip and one marked bad.
import { useState } from "preact/hooks";
import { RecipientField } from "../compose";
import { RichTextEditor, SignatureEditor } from "../editor";
import type { Addr } from "../generated/records";

const SAMPLE =
  "<p>Hi Sam,</p><p>Here is the <strong>plan</strong> for <em>Thursday</em>:</p>" +
  '<ul><li><p>the venue</p></li><li><p>the <a href="https://example.com">guest list</a></p></li></ul>' +
  '<p style="text-align: center"><span style="color: #2f5bea">Thanks!</span></p>';

export function WritingSamples() {
  const [to, setTo] = useState<Addr[]>([
    { name: "Ann Lee", address: "person@example.com" },
    { name: "", address: "logo@example.com" },
    { name: "Jane", address: "jane" },
  ]);
  return (
    <>
      <div style={{ width: "520px", border: "1px solid var(--line)", borderRadius: "var(--r-l)", padding: "4px 12px" }}>
        <RecipientField label="To" accountId={0} value={to} onChange={setTo} />
      </div>
      <div style={{ width: "520px" }}>
        <RichTextEditor initial={SAMPLE} />
      </div>
      <div style={{ width: "520px" }}>
        <RichTextEditor initial="<p>Drafting a reply</p>" busy="Writing a reply" toolbar={false} />
      </div>
      <div style={{ width: "520px" }}>
        <SignatureEditor initial="" />
      </div>
    </>
  );
}
