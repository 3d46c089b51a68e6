// The page of the message-frame browser tests: one MessageFrame, drawn on request from the test.
import { render } from "preact";
import { MessageFrame, setImageRewriter, type MessageFrameProps } from "../src/message";

declare global {
  interface Window {
    showMessage(props: MessageFrameProps, width: number, keep?: boolean): void;
    clearMessage(): void;
    useScheme(): void;
  }
}

const root = document.getElementById("root")!;
window.showMessage = (props, width, keep = false) => {
  if (!keep) render(null, root);
  render(
    <div style={{ width: width + "px" }}>
      <MessageFrame {...props} />
    </div>,
    root,
  );
};
window.clearMessage = () => render(null, root);
// As the app installs it: remote pictures through the shell's picture scheme.
window.useScheme = () => setImageRewriter((address) => "zibboimage://localhost/" + encodeURIComponent(address));
