// The print sheet of a conversation: apart from the reader, so that the frame can print without
// pulling the reader's chunk into the first screen's script.
import type { FrameApi } from "../frame/slots";
import type { MessageDetail } from "./types";

/** Shows the print sheet for a conversation's messages. */
export function printConversation(frame: Pick<FrameApi, "print">, messages: MessageDetail[]) {
  frame.print(
    messages[0]?.subject,
    messages.map((m) => ({
      from_name: m.from.name,
      from_address: m.from.address,
      date: m.date,
      to: m.to.map((a) => ({ name: a.name, address: a.address })),
      text: m.body?.text ?? "",
    })),
  );
}
