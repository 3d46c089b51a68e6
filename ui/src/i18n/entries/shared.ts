import type { Entries } from "../languages";

// The "Files and links" dialog of a conversation.
export const entries: Entries = {
  "Files and links": { de: "Dateien und Links", es: "Archivos y enlaces", fr: "Fichiers et liens", pt: "Arquivos e links", ja: "ファイルとリンク", ko: "파일 및 링크", zh: "文件和链接" },
  "Everything shared in this conversation": {
    de: "Alles, was in dieser Unterhaltung geteilt wurde",
    es: "Todo lo compartido en esta conversación",
    fr: "Tout ce qui a été partagé dans cette conversation",
    pt: "Tudo o que foi compartilhado nesta conversa",
    ja: "この会話で共有されたすべて",
    ko: "이 대화에서 공유된 모든 항목",
    zh: "此会话中分享的所有内容",
  },
  "Looking through the conversation…": {
    de: "Unterhaltung wird durchgesehen…",
    es: "Revisando la conversación…",
    fr: "Parcours de la conversation…",
    pt: "Verificando a conversa…",
    ja: "会話を確認しています…",
    ko: "대화를 살펴보는 중…",
    zh: "正在查看会话…",
  },
  "No files or links in this conversation.": {
    de: "Keine Dateien oder Links in dieser Unterhaltung.",
    es: "No hay archivos ni enlaces en esta conversación.",
    fr: "Aucun fichier ni lien dans cette conversation.",
    pt: "Não há arquivos nem links nesta conversa.",
    ja: "この会話にはファイルもリンクもありません。",
    ko: "이 대화에는 파일이나 링크가 없습니다.",
    zh: "此会话中没有文件或链接。",
  },
  Files: { de: "Dateien", es: "Archivos", fr: "Fichiers", pt: "Arquivos", ja: "ファイル", ko: "파일", zh: "文件" },
  Links: { de: "Links", es: "Enlaces", fr: "Liens", pt: "Links", ja: "リンク", ko: "링크", zh: "链接" },
};
