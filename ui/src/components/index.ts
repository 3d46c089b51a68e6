// The view primitives every screen is built from.
export { Icon, Spinner, type IconSize } from "./Icon";
export { DownloadBar, downloadBarState } from "./DownloadBar";
export { ProviderLogo } from "./ProviderLogo";
export { Avatar, AccountDot, type AvatarSize } from "./Avatar";
export {
  accountHue,
  avatarHue,
  avatarInitials,
  clearSenderPictures,
  senderPicture,
  setSenderPictureSource,
  type SenderPicture,
} from "./avatar";
export { ProblemLine, setOpenAiSettings } from "./ProblemLine";
export { IconButton } from "./IconButton";
export { IsolatedList, shownFileName } from "./Isolated";
export { PasswordField } from "./PasswordField";
export { TooltipLayer, placeTooltip } from "./TooltipLayer";
export { ContextMenu, DropdownMenu, MenuCount, MenuItem, MenuKey, MenuSep, placeDropdown, type TriggerProps } from "./menus";
export { ConfirmDialog, Dialog, type DialogWidth } from "./Dialog";
export { SendingToast, sendingToastState } from "./SendingToast";
export { DraftRow, draftRecipients } from "./DraftRow";
export { UnreadBadge } from "./UnreadBadge";
export { RoleTargets, SelectionBar, deleteForGoodTitle, type MoveTarget, type SelectionAction } from "./SelectionBar";
