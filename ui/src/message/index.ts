// Showing mail bodies: the sanitiser, the tracker tables and the message frame.
export { MessageFrame, measureFrame, useDarkDecision, type MessageFrameProps } from "./MessageFrame";
export {
  hasQuotedPartIn, markKeyFacts, messageFacts, messageFramePolicy, parseMessage, quotedPartSelector, readingZoom,
  rewriteRemoteImages, sanitiseMessage, setImageRewriter, setReadingSize, type MessageFacts, type SanitiseOptions,
} from "./sanitise";
export { isTrackingUrl, stripTrackingParams, trackerCompanies, trackerCompany, trackingParams, trackingPixelCompany } from "./trackers";
export { decideDark, isPlainDesign } from "./design";
export { cutQuotedText, plainHasQuotedPart, plainTextPieces } from "./plain";
