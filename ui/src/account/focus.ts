// The first field of a sign-in screen takes the focus as the screen appears: an autofocus
// attribute is honoured only for the page's first field, and these screens come later.
import { type RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

export function useFocusedField<T extends HTMLElement = HTMLInputElement>(): RefObject<T> {
  const field = useRef<T>(null);
  useLayoutEffect(() => field.current?.focus(), []);
  return field;
}
