export { ScreenerView, heldLine } from "./ScreenerView";
import "./senders.css";
export { SendersView } from "./SendersView";
