// One language's texts, key -> text, built from the area files under entries/ (scripts/i18n-areas.mjs).
declare module "virtual:velmio-language/*" {
  const table: Record<string, string>;
  export default table;
}
