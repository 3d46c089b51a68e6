// Agent access on screen: the MCP page, the approval of emails AI apps want to send, and the
// record of what they did.
export { McpPage } from "./McpPage";
export { AgentActivityPage } from "./AgentActivityPage";
export { SendApprovalDialog, type SendApprovalDialogProps } from "./SendApprovalDialog";
