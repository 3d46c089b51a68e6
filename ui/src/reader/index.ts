// The conversation reader, its message cards, the original-message dialog and attachments.
import "./reader.css";

export { ConversationReader, ReaderEmpty, type ConversationReaderProps, type ReaderFolder } from "./ConversationReader";
export { CopyAddressButton, MessageCard, messageMatches, senderName, snippetOf, type MessageCardProps } from "./MessageCard";
export { OriginalMessageDialog, checkResult } from "./OriginalMessageDialog";
export { FilesAndLinksDialog, linkLine, shownPart } from "./FilesAndLinksDialog";
export { AttachmentPreview, AttachmentRow, attachmentIcon, partOf, previewableName, type Preview } from "./attachments";
export { clearPictureSenders, isPictureSender, loadPictureSenders, pictureSenders, setPictureSender, usePictureSenders } from "./pictureSenders";
export { firstUnseenIndex, foldedRun, startsOpen } from "./folding";
export { ReaderColumn } from "./ReaderColumn";
export { formatAddr, type Addr, type AttachmentInfo, type Body, type MessageDetail } from "./types";
