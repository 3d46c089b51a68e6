// Showing mail bodies: the sanitiser, the tracker tables and the message frame.
export { MessageFrame, measureFrame, useDarkDecision, type MessageFrameProps } from "./MessageFrame";
export {
  hasQuotedPartIn, markKeyFacts, messageFacts, messageFactsInSlices, messageFramePolicy, parseMessage, quotedPartSelector, readingZoom,
  rewriteRemoteImages, sanitiseMessage, sanitiseMessageInSlices, setImageRewriter, setReadingSize, type MessageFacts, type SanitiseOptions,
} from "./sanitise";
export { isTrackingUrl, stripTrackingParams, trackerCompanies, trackerCompany, trackingParams, trackingPixelCompany } from "./trackers";
export { decideDark, isPlainDesign } from "./design";
export { cutQuotedText, plainHasQuotedPart, plainTextPieces, textParts } from "./plain";
export { AT_ONCE_CHARS, CUT_CHARS, FULL_BODY_LIMIT, cutHtml, cutText, shownBody, type ShownBody } from "./size";
export { Cancelled, runInSlices, runNow, type Steps } from "./slices";
