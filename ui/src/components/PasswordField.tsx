import type { JSX } from "preact";
import { useState } from "preact/hooks";
import { Eye, EyeOff } from "lucide-preact";
import { translate } from "../i18n";
import { IconButton } from "./IconButton";

/** A password input with a small show/hide button that never takes the focus from the input. */
export function PasswordField(props: Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "type">) {
  const [shown, setShown] = useState(false);
  return (
    <div class="password-field">
      <input
        {...props}
        type={shown ? "text" : "password"}
        spellcheck={false}
        autocapitalize="off"
        autocorrect="off"
        autocomplete={props.autocomplete ?? "current-password"}
      />
      <IconButton
        small
        icon={shown ? EyeOff : Eye}
        label={translate(shown ? "Hide password" : "Show password")}
        onPointerDown={(e: PointerEvent) => e.preventDefault()}
        onMouseDown={(e: MouseEvent) => e.preventDefault()}
        action={() => setShown((s) => !s)}
      />
    </div>
  );
}
