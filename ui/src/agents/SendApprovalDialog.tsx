// "Send this email?": an email an AI app wants to send, shown exactly as it would go out. Nothing
// leaves until the user presses Send; the dialog has no close button and ends only by an answer.
// Everything in it comes from an AI app or from mail, so it is drawn as text only.
import { useState } from "preact/hooks";
import { Sparkles } from "lucide-preact";
import { Avatar, Dialog, Icon, ProblemLine, Spinner } from "../components";
import { parseRecipient } from "../compose/recipients";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import type { SendRequest } from "./approvals";
import "./agents.css";

function Person({ text }: { text: string }) {
  const who = parseRecipient(text);
  const name = who?.name || who?.address || text;
  return (
    <li class="approval-person">
      <Avatar name={name} address={who?.address} size="xs" />
      <span class="approval-person-name">{text}</span>
    </li>
  );
}

function People({ label, people }: { label: string; people: readonly string[] }) {
  return (
    <div class="approval-people">
      <span class="approval-people-label">{label}</span>
      <ul class="approval-people-list" aria-label={label}>
        {people.map((p, i) => (
          <Person key={i} text={p} />
        ))}
      </ul>
    </div>
  );
}

export interface SendApprovalDialogProps {
  request: SendRequest;
  /** The answer went through; `sent` when it was Send. */
  answered: (sent: boolean) => void;
}

export function SendApprovalDialog({ request, answered }: SendApprovalDialogProps) {
  /** The button pressed, while its answer is on its way. */
  const [pressed, setPressed] = useState<"send" | "keep" | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  const answer = async (send: boolean) => {
    setPressed(send ? "send" : "keep");
    setProblem(null);
    try {
      await api.mcpSendDecide(request.id, send);
      answered(send);
    } catch (e) {
      setProblem(messageOf(e));
      setPressed(null);
    }
  };

  return (
    <Dialog
      label={translate("Send this email?")}
      class="approval"
      title={
        <>
          <span class="approval-kicker">
            <Icon icon={Sparkles} size="xs" />
            {translate("Written by an AI app")}
          </span>
          <span class="approval-title">{translate("Send this email?")}</span>
        </>
      }
      subtitle={translate("It only goes out if you say so.")}
      footer={
        <>
          <button type="button" class="btn btn-secondary" disabled={pressed !== null} onClick={() => void answer(false)}>
            {pressed === "keep" && <Spinner />}
            {translate("Don't send")}
          </button>
          <button type="button" class="btn btn-primary" disabled={pressed !== null} onClick={() => void answer(true)}>
            {pressed === "send" && <Spinner />}
            {translate("Send")}
          </button>
        </>
      }
    >
      <div class="approval-head">
        <People label={translate("From")} people={[request.from]} />
        <People label={translate("To")} people={request.to} />
        {request.cc.length > 0 && <People label={translate("Cc")} people={request.cc} />}
      </div>
      <div class="approval-subject">{request.subject || translate("No subject")}</div>
      <div class="approval-text">{request.text}</div>
      {request.quoted !== "" && (
        <>
          <div class="approval-quoted-label">{translate("Also sent, quoted below it")}</div>
          <div class="approval-quoted">{request.quoted}</div>
        </>
      )}
      <ProblemLine text={problem} />
    </Dialog>
  );
}
