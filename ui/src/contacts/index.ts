// Contacts: the address book's screen.
export { ContactsView, SEARCH_DELAY_MS } from "./ContactsView";
export { contactsCache } from "./model";
