import type { Entries } from "../languages";

// Texts of the command client, the shell wrappers and the shared formatting.
export const entries: Entries = {
  "Sign in to keep going.": {
    de: "Melde dich an, um weiterzumachen.",
    es: "Inicia sesión para continuar.",
    fr: "Connectez-vous pour continuer.",
    pt: "Entre para continuar.",
    ja: "続けるにはサインインしてください。",
    ko: "계속하려면 로그인하세요.",
    zh: "请登录以继续。",
  },
  "Couldn't copy that.": {
    de: "Das konnte nicht kopiert werden.",
    es: "No se pudo copiar.",
    fr: "Impossible de copier.",
    pt: "Não foi possível copiar.",
    ja: "コピーできませんでした。",
    ko: "복사하지 못했습니다.",
    zh: "无法复制。",
  },
  "Locking only works in the desktop app.": {
    de: "Sperren funktioniert nur in der Desktop-App.",
    es: "El bloqueo solo funciona en la aplicación de escritorio.",
    fr: "Le verrouillage ne fonctionne que dans l'application de bureau.",
    pt: "O bloqueio só funciona no app para computador.",
    ja: "ロックはデスクトップアプリでのみ使えます。",
    ko: "잠금은 데스크톱 앱에서만 작동합니다.",
    zh: "锁定仅在桌面应用中可用。",
  },
  Sent: { de: "Gesendet", es: "Enviados", fr: "Envoyés", pt: "Enviados", ja: "送信済み", ko: "보낸편지함", zh: "已发送" },
  Drafts: { de: "Entwürfe", es: "Borradores", fr: "Brouillons", pt: "Rascunhos", ja: "下書き", ko: "임시보관함", zh: "草稿" },
  Spam: { de: "Spam", es: "Spam", fr: "Spam", pt: "Spam", ja: "迷惑メール", ko: "스팸", zh: "垃圾邮件" },
  Trash: { de: "Papierkorb", es: "Papelera", fr: "Corbeille", pt: "Lixeira", ja: "ゴミ箱", ko: "휴지통", zh: "废纸篓" },
};
