import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { createPortal } from "preact/compat";
import { X } from "lucide-preact";
import { translate } from "../i18n";
import { IconButton } from "./IconButton";

export type DialogWidth = "s" | "m" | "l";

// Open dialogs, innermost last: only the top one answers Escape.
const openDialogs: object[] = [];

/**
 * A modal dialog centred on a dimmed scrim. Escape closes the top dialog (an open menu takes the
 * key first). With `submit` the dialog is a form and Enter submits it.
 */
export function Dialog({
  label,
  title,
  subtitle,
  width = "m",
  class: extra,
  close,
  children,
  footer,
  submit,
  initialFocus,
}: {
  label?: string;
  title?: ComponentChildren;
  subtitle?: ComponentChildren;
  width?: DialogWidth;
  class?: string;
  close?: () => void;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  submit?: () => void;
  /** The element to focus on opening; else the dialog itself. */
  initialFocus?: { current: HTMLElement | null };
}) {
  const boxRef = useRef<HTMLElement>(null);
  const closeRef = useRef(close);
  closeRef.current = close;

  // Installed as the dialog is drawn, so an Escape right after it opens is not lost.
  useLayoutEffect(() => {
    const me = {};
    openDialogs.push(me);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || openDialogs[openDialogs.length - 1] !== me || !closeRef.current) return;
      event.preventDefault();
      closeRef.current();
    };
    document.addEventListener("keydown", onKey);
    const before = document.activeElement as HTMLElement | null;
    (initialFocus?.current ?? boxRef.current)?.focus();
    return () => {
      openDialogs.splice(openDialogs.indexOf(me), 1);
      document.removeEventListener("keydown", onKey);
      if (before?.isConnected) before.focus();
    };
  }, []);

  const accessibleLabel = label ?? (typeof title === "string" ? title : undefined);
  const inner = (
    <>
      {(title || subtitle || close) && (
        <div class="dialog-head">
          <div class="dialog-titles">
            {title && <div class="dialog-title">{title}</div>}
            {subtitle && <div class="dialog-subtitle">{subtitle}</div>}
          </div>
          {close && <IconButton small icon={X} label={translate("Close")} action={() => close()} />}
        </div>
      )}
      <div class="dialog-body">{children}</div>
      {footer && <div class="dialog-foot">{footer}</div>}
    </>
  );
  const common = {
    ref: boxRef as never,
    role: "dialog" as const,
    "aria-modal": "true" as const,
    "aria-label": accessibleLabel,
    tabIndex: -1,
    class: `dialog dialog-${width}${extra ? ` ${extra}` : ""}`,
  };
  return createPortal(
    <div class="scrim">
      {submit ? (
        <form
          {...common}
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          {inner}
        </form>
      ) : (
        <div {...common}>{inner}</div>
      )}
    </div>,
    document.body,
  );
}

/** A small question: keep (secondary) then confirm (danger or primary, focused). Escape and the
 * close button mean keep. */
export function ConfirmDialog({
  title,
  body,
  confirmLabel,
  keepLabel,
  danger,
  confirm,
  keep,
}: {
  title: string;
  body: ComponentChildren;
  confirmLabel: string;
  keepLabel: string;
  danger?: boolean;
  confirm: () => void;
  keep: () => void;
}) {
  const confirmRef = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      title={title}
      width="s"
      close={keep}
      initialFocus={confirmRef}
      footer={
        <>
          <button type="button" class="btn btn-secondary" onClick={() => keep()}>
            {keepLabel}
          </button>
          <button
            type="button"
            ref={confirmRef}
            class={`btn ${danger ? "btn-danger" : "btn-primary"}`}
            onClick={() => confirm()}
          >
            {confirmLabel}
          </button>
        </>
      }
    >
      <p>{body}</p>
    </Dialog>
  );
}
