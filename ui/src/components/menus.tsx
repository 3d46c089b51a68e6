import type { ComponentChildren, RefObject } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createPortal } from "preact/compat";
import type { LucideIcon } from "lucide-preact";
import { Icon } from "./Icon";

const EDGE = 8;
const GAP = 6;

/** The menu's buttons that can take focus, in order (disabled items are skipped). */
function menuButtons(menu: HTMLElement): HTMLElement[] {
  return [
    ...menu.querySelectorAll<HTMLElement>("button:not(:disabled), [role='menuitem']:not(:disabled):not([aria-disabled='true'])"),
  ];
}

/**
 * The keys and presses every open menu answers: a press outside the menu and its trigger closes
 * it; Escape closes it, goes no further (a dialog behind keeps its own Escape) and puts the focus
 * back on the trigger; Down and Up move through the menu's buttons, wrapping; the window losing
 * focus closes it. Listens in the capture phase so it acts before anything else on the page.
 */
function useMenuKeys(menuRef: RefObject<HTMLElement>, triggerRef: RefObject<HTMLElement> | null, close: () => void) {
  const closeRef = useRef(close);
  closeRef.current = close;
  // Installed as the menu is drawn, not after paint, so no key or press slips past a new menu.
  useLayoutEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const menu = menuRef.current;
      if (!menu) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current();
        triggerRef?.current?.focus();
        return;
      }
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      event.preventDefault();
      event.stopPropagation();
      const buttons = menuButtons(menu);
      if (buttons.length === 0) return;
      const at = buttons.indexOf(document.activeElement as HTMLElement);
      const step = event.key === "ArrowDown" ? 1 : -1;
      const next = at < 0 ? (step > 0 ? 0 : buttons.length - 1) : (at + step + buttons.length) % buttons.length;
      buttons[next]?.focus();
    };
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!target) return;
      if (menuRef.current?.contains(target) || triggerRef?.current?.contains(target)) return;
      closeRef.current();
    };
    const onBlur = () => closeRef.current();
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [menuRef, triggerRef]);
}

/** Moves a menu drawn hidden at the top left to its place and shows it. */
function showAt(menu: HTMLElement, at: { left: number; top: number }): void {
  menu.style.left = `${Math.round(at.left)}px`;
  menu.style.top = `${Math.round(at.top)}px`;
  menu.style.visibility = "visible";
}

/** Focuses the menu's first button on opening and whenever `deps` change. */
function useFocusFirst(menuRef: RefObject<HTMLElement>, deps: unknown[]): void {
  useEffect(() => {
    const menu = menuRef.current;
    if (menu) menuButtons(menu)[0]?.focus();
  }, deps);
}

/** The menu box itself, drawn on the body, hidden until placed. */
function MenuBox({
  menuRef,
  label,
  extra,
  onContextMenu,
  children,
}: {
  menuRef: RefObject<HTMLDivElement>;
  label: string;
  extra?: string | undefined;
  onContextMenu?: (event: MouseEvent) => void;
  children: ComponentChildren;
}) {
  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label={label}
      class={`menu${extra ? ` ${extra}` : ""}`}
      style={{ left: "0px", top: "0px", visibility: "hidden" }}
      onContextMenu={onContextMenu}
    >
      {children}
    </div>,
    document.body,
  );
}

export type DropdownAlign = "start" | "end";
export type DropdownPlacement = "below" | "above";
type Box = { left: number; top: number; right: number; bottom: number; width: number };

/** Where a drop-down menu goes for its trigger's box, its own size and the window's size. */
export function placeDropdown(
  trigger: Box,
  menu: { width: number; height: number },
  win: { width: number; height: number },
  align: DropdownAlign,
  placement: DropdownPlacement,
): { left: number; top: number } {
  const wanted = align === "end" ? trigger.right - menu.width : trigger.left;
  const left = Math.max(EDGE, Math.min(wanted, win.width - menu.width - EDGE));
  const below = trigger.bottom + GAP;
  const above = trigger.top - GAP - menu.height;
  let top = placement === "above" ? above : below;
  if (top + menu.height > win.height - EDGE) top = above;
  if (top < EDGE) top = below;
  return { left, top };
}

export type TriggerProps = {
  ref: RefObject<HTMLButtonElement>;
  "aria-haspopup": "menu";
  "aria-expanded": boolean;
  onClick: () => void;
};

/**
 * A menu opened from a trigger the caller draws (it receives the ref, the ARIA state and the
 * toggle). Items get `close` to call after acting. Focus goes to the first button on opening.
 */
export function DropdownMenu({
  label,
  trigger,
  children,
  align = "start",
  placement = "below",
  fullWidth = false,
  class: extra,
}: {
  label: string;
  trigger: (props: TriggerProps) => ComponentChildren;
  children: (close: () => void) => ComponentChildren;
  align?: DropdownAlign;
  placement?: DropdownPlacement;
  fullWidth?: boolean;
  class?: string;
}) {
  const [open, setOpen] = useState(false);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((o) => !o), []);
  return (
    <>
      {trigger({ ref: triggerRef, "aria-haspopup": "menu", "aria-expanded": open, onClick: toggle })}
      {open && (
        <DropdownPanel
          label={label}
          triggerRef={triggerRef}
          close={close}
          align={align}
          placement={placement}
          fullWidth={fullWidth}
          extra={extra}
        >
          {children(close)}
        </DropdownPanel>
      )}
    </>
  );
}

function DropdownPanel({
  label,
  triggerRef,
  close,
  align,
  placement,
  fullWidth,
  extra,
  children,
}: {
  label: string;
  triggerRef: RefObject<HTMLButtonElement>;
  close: () => void;
  align: DropdownAlign;
  placement: DropdownPlacement;
  fullWidth: boolean;
  extra: string | undefined;
  children: ComponentChildren;
}) {
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuKeys(menuRef, triggerRef, close);
  useLayoutEffect(() => {
    const menu = menuRef.current;
    const trigger = triggerRef.current;
    if (!menu || !trigger) return;
    const box = trigger.getBoundingClientRect();
    if (fullWidth) {
      menu.style.width = `${box.width}px`;
      menu.style.minWidth = `${box.width}px`;
    }
    const at = placeDropdown(
      box,
      { width: menu.offsetWidth, height: menu.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      align,
      placement,
    );
    showAt(menu, at);
  }, [align, placement, fullWidth, triggerRef]);
  useFocusFirst(menuRef, []);
  return (
    <MenuBox menuRef={menuRef} label={label} extra={extra}>
      {children}
    </MenuBox>
  );
}

/** A menu at the pointer, kept 8 px inside the window and placed again when its page changes. */
export function ContextMenu({
  x,
  y,
  label,
  page,
  close,
  children,
}: {
  x: number;
  y: number;
  label: string;
  page?: string | number;
  close: () => void;
  children: ComponentChildren;
}) {
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuKeys(menuRef, null, close);
  useLayoutEffect(() => {
    const menu = menuRef.current;
    if (!menu) return;
    const left = Math.max(EDGE, Math.min(x, window.innerWidth - menu.offsetWidth - EDGE));
    const top = Math.max(EDGE, Math.min(y, window.innerHeight - menu.offsetHeight - EDGE));
    showAt(menu, { left, top });
  }, [x, y, page]);
  useFocusFirst(menuRef, [page]);
  return (
    <MenuBox
      menuRef={menuRef}
      label={label}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {children}
    </MenuBox>
  );
}

export function MenuItem({
  icon,
  leading,
  trailing,
  label,
  danger,
  disabled,
  action,
}: {
  icon?: LucideIcon;
  leading?: ComponentChildren;
  trailing?: ComponentChildren;
  label: string;
  danger?: boolean;
  disabled?: boolean;
  action?: (event: MouseEvent) => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      class={`menu-item${danger ? " menu-item-danger" : ""}`}
      disabled={disabled}
      onClick={action}
    >
      {icon && <Icon icon={icon} size="s" />}
      {leading}
      <span class="menu-item-label">{label}</span>
      {trailing}
    </button>
  );
}

export function MenuSep() {
  return <div class="menu-sep" role="separator" />;
}

export function MenuKey({ children }: { children: ComponentChildren }) {
  return <span class="menu-key">{children}</span>;
}

export function MenuCount({ children }: { children: ComponentChildren }) {
  return <span class="menu-count">{children}</span>;
}

