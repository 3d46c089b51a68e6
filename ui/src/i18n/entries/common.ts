import type { Entries } from "../languages";

// "folder:Archive" is a marker, not a text: the Archive folder's name, which several languages
// word differently from the Archive action. "Follow the system" is the language picker's automatic
// choice (the stored key removed).
export const entries: Entries = {
  "folder:Archive": { de: "Archiv", es: "Archivo", fr: "Archives", pt: "Arquivo", ja: "アーカイブ", ko: "보관함", zh: "归档" },
  "Follow the system": { de: "Wie das System", es: "Igual que el sistema", fr: "Comme le système", pt: "Igual ao sistema", ja: "システムに合わせる", ko: "시스템 설정 따르기", zh: "跟随系统" },
  "{minutes} min ago": { de: "vor {minutes} Min.", es: "hace {minutes} min", fr: "il y a {minutes} min", pt: "há {minutes} min", ja: "{minutes}分前", ko: "{minutes}분 전", zh: "{minutes} 分钟前" },
  Archive: { de: "Archivieren", es: "Archivar", fr: "Archiver", pt: "Arquivar", ja: "アーカイブする", ko: "보관", zh: "归档邮件" },
};
