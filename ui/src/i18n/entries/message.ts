import type { Entries } from "../languages";

// Texts of the message frame and its marks.
export const entries: Entries = {
  "Email content": {
    de: "E-Mail-Inhalt",
    es: "Contenido del correo",
    fr: "Contenu de l'e-mail",
    pt: "Conteúdo do e-mail",
    ja: "メールの内容",
    ko: "이메일 내용",
    zh: "邮件内容",
  },
  "(This message has no text.)": {
    de: "(Diese Nachricht hat keinen Text.)",
    es: "(Este mensaje no tiene texto).",
    fr: "(Ce message ne contient pas de texte.)",
    pt: "(Esta mensagem não tem texto.)",
    ja: "（このメッセージには本文がありません。）",
    ko: "(이 메시지에는 텍스트가 없습니다.)",
    zh: "（此邮件没有文字。）",
  },
  "A question for you": {
    de: "Eine Frage an dich",
    es: "Una pregunta para ti",
    fr: "Une question pour vous",
    pt: "Uma pergunta para você",
    ja: "あなたへの質問",
    ko: "나에게 온 질문",
    zh: "给你的问题",
  },
  "Worth noticing": {
    de: "Beachtenswert",
    es: "Vale la pena notarlo",
    fr: "À noter",
    pt: "Vale notar",
    ja: "注目ポイント",
    ko: "주목할 내용",
    zh: "值得注意",
  },
};
