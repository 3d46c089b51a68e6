import type { Entries } from "../languages";

// The team panel of a shared conversation: who has it, who else is here, and the team notes.
export const entries: Entries = {
  You: { de: "Du", es: "Tú", fr: "Vous", pt: "Você", ja: "あなた", ko: "나", zh: "你" },
  Assign: { de: "Zuweisen", es: "Asignar", fr: "Attribuer", pt: "Atribuir", ja: "担当を決める", ko: "담당 지정", zh: "分配" },
  "Who has this": { de: "Wer kümmert sich darum", es: "Quién se encarga", fr: "Qui s'en occupe", pt: "Quem está com isto", ja: "担当者", ko: "담당자", zh: "谁在处理" },
  "Take this": { de: "Übernehmen", es: "Encargarme", fr: "Je m'en occupe", pt: "Ficar com isto", ja: "自分が担当する", ko: "내가 맡기", zh: "由我处理" },
  "Mark done": { de: "Als erledigt markieren", es: "Marcar como hecho", fr: "Marquer comme terminé", pt: "Marcar como concluído", ja: "完了にする", ko: "완료로 표시", zh: "标记为完成" },
  Reopen: { de: "Wieder öffnen", es: "Reabrir", fr: "Rouvrir", pt: "Reabrir", ja: "再開する", ko: "다시 열기", zh: "重新打开" },
  " (you)": { de: " (du)", es: " (tú)", fr: " (vous)", pt: " (você)", ja: "（あなた）", ko: " (나)", zh: "（你）" },
  "Nobody yet": { de: "Noch niemand", es: "Nadie todavía", fr: "Personne pour l'instant", pt: "Ninguém ainda", ja: "まだ誰もいない", ko: "아직 없음", zh: "暂无人处理" },
  "{who} is here too": { de: "{who} ist auch hier", es: "{who} también está aquí", fr: "{who} est aussi là", pt: "{who} também está aqui", ja: "{who} も見ています", ko: "{who} 님도 보고 있습니다", zh: "{who} 也在查看" },
  "{who} are here too": { de: "{who} sind auch hier", es: "{who} también están aquí", fr: "{who} sont aussi là", pt: "{who} também estão aqui", ja: "{who} も見ています", ko: "{who} 님도 보고 있습니다", zh: "{who} 也在查看" },
  "Add a team note": { de: "Teamnotiz hinzufügen", es: "Añadir una nota del equipo", fr: "Ajouter une note d'équipe", pt: "Adicionar uma nota da equipa", ja: "チームメモを追加", ko: "팀 메모 추가", zh: "添加团队备注" },
  "Only your team sees it": { de: "Nur dein Team sieht sie", es: "Solo tu equipo la ve", fr: "Seule votre équipe la voit", pt: "Só a sua equipa a vê", ja: "チームだけに表示されます", ko: "팀만 볼 수 있습니다", zh: "仅你的团队可见" },
  "Only your team sees these": { de: "Nur dein Team sieht sie", es: "Solo tu equipo las ve", fr: "Seule votre équipe les voit", pt: "Só a sua equipa as vê", ja: "チームだけに表示されます", ko: "팀만 볼 수 있습니다", zh: "仅你的团队可见" },
  "Delete note": { de: "Notiz löschen", es: "Eliminar nota", fr: "Supprimer la note", pt: "Eliminar nota", ja: "メモを削除", ko: "메모 삭제", zh: "删除备注" },
  "Add a note": { de: "Notiz hinzufügen", es: "Añadir una nota", fr: "Ajouter une note", pt: "Adicionar uma nota", ja: "メモを追加", ko: "메모 추가", zh: "添加备注" },
  "Write a note for your team": { de: "Schreib eine Notiz für dein Team", es: "Escribe una nota para tu equipo", fr: "Écrivez une note pour votre équipe", pt: "Escreva uma nota para a sua equipa", ja: "チームへのメモを書く", ko: "팀에게 메모 쓰기", zh: "为团队写一条备注" },
  "Add note": { de: "Notiz hinzufügen", es: "Añadir nota", fr: "Ajouter la note", pt: "Adicionar nota", ja: "メモを追加", ko: "메모 추가", zh: "添加备注" },
  "Enter adds the note · Shift+Enter starts a new line · @ mentions someone": {
    de: "Eingabe fügt die Notiz hinzu · Umschalt+Eingabe beginnt eine neue Zeile · @ erwähnt jemanden",
    es: "Intro añade la nota · Mayús+Intro empieza una línea nueva · @ menciona a alguien",
    fr: "Entrée ajoute la note · Maj+Entrée commence une nouvelle ligne · @ mentionne quelqu'un",
    pt: "Enter adiciona a nota · Shift+Enter começa uma nova linha · @ menciona alguém",
    ja: "Enter でメモを追加 · Shift+Enter で改行 · @ で誰かをメンション",
    ko: "Enter로 메모 추가 · Shift+Enter로 새 줄 · @로 멘션",
    zh: "按 Enter 添加备注 · Shift+Enter 换行 · @ 提及某人",
  },
  "Mention someone": { de: "Jemanden erwähnen", es: "Mencionar a alguien", fr: "Mentionner quelqu'un", pt: "Mencionar alguém", ja: "誰かをメンション", ko: "멘션할 사람", zh: "提及某人" },
};
