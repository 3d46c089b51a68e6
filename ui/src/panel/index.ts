// The menu-bar panel's page.
export { PanelView } from "./PanelView";
export { PanelModel, type PanelState, type PanelTab } from "./model";
