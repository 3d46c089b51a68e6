import type { Entries } from "../languages";

// "folder:Archive" is a marker, not a text: the Archive folder's name, which several languages
// word differently from the Archive action.
export const entries: Entries = {
  "folder:Archive": { de: "Archiv", es: "Archivo", fr: "Archives", pt: "Arquivo", ja: "アーカイブ", ko: "보관함", zh: "归档" },
  Archive: { de: "Archivieren", es: "Archivar", fr: "Archiver", pt: "Arquivar", ja: "アーカイブする", ko: "보관", zh: "归档邮件" },
};
