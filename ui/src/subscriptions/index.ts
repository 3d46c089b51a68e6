// Purchases › Subscriptions: the recurring payments' screen.
export { SubscriptionsView, type SubscriptionsViewProps } from "./SubscriptionsView";
