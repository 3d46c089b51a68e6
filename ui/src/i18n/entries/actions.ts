import type { Entries } from "../languages";

// Conversation actions: the actions menu, the undo toasts and the delete-for-good question.
export const entries: Entries = {
  "Conversation archived.": { de: "Unterhaltung archiviert.", es: "Conversación archivada.", fr: "Conversation archivée.", pt: "Conversa arquivada.", ja: "会話をアーカイブしました。", ko: "대화를 보관했습니다.", zh: "已归档会话。" },
  "Conversation moved to Trash.": { de: "Unterhaltung in den Papierkorb verschoben.", es: "Conversación movida a la papelera.", fr: "Conversation déplacée dans la corbeille.", pt: "Conversa movida para a lixeira.", ja: "会話をゴミ箱に移動しました。", ko: "대화를 휴지통으로 옮겼습니다.", zh: "已将会话移到废纸篓。" },
  "Conversation moved to Inbox.": { de: "Unterhaltung in den Posteingang verschoben.", es: "Conversación movida a la bandeja de entrada.", fr: "Conversation déplacée dans la boîte de réception.", pt: "Conversa movida para a caixa de entrada.", ja: "会話を受信トレイに移動しました。", ko: "대화를 받은편지함으로 옮겼습니다.", zh: "已将会话移到收件箱。" },
  "Conversation moved.": { de: "Unterhaltung verschoben.", es: "Conversación movida.", fr: "Conversation déplacée.", pt: "Conversa movida.", ja: "会話を移動しました。", ko: "대화를 옮겼습니다.", zh: "已移动会话。" },
  "{n} conversations archived.": { de: "{n} Unterhaltungen archiviert.", es: "{n} conversaciones archivadas.", fr: "{n} conversations archivées.", pt: "{n} conversas arquivadas.", ja: "{n}件の会話をアーカイブしました。", ko: "대화 {n}개를 보관했습니다.", zh: "已归档 {n} 个会话。" },
  "{n} conversations moved to Trash.": { de: "{n} Unterhaltungen in den Papierkorb verschoben.", es: "{n} conversaciones movidas a la papelera.", fr: "{n} conversations déplacées dans la corbeille.", pt: "{n} conversas movidas para a lixeira.", ja: "{n}件の会話をゴミ箱に移動しました。", ko: "대화 {n}개를 휴지통으로 옮겼습니다.", zh: "已将 {n} 个会话移到废纸篓。" },
  "{n} conversations moved to Inbox.": { de: "{n} Unterhaltungen in den Posteingang verschoben.", es: "{n} conversaciones movidas a la bandeja de entrada.", fr: "{n} conversations déplacées dans la boîte de réception.", pt: "{n} conversas movidas para a caixa de entrada.", ja: "{n}件の会話を受信トレイに移動しました。", ko: "대화 {n}개를 받은편지함으로 옮겼습니다.", zh: "已将 {n} 个会话移到收件箱。" },
  "{n} conversations moved.": { de: "{n} Unterhaltungen verschoben.", es: "{n} conversaciones movidas.", fr: "{n} conversations déplacées.", pt: "{n} conversas movidas.", ja: "{n}件の会話を移動しました。", ko: "대화 {n}개를 옮겼습니다.", zh: "已移动 {n} 个会话。" },
  "1 conversation marked as read.": { de: "1 Unterhaltung als gelesen markiert.", es: "1 conversación marcada como leída.", fr: "1 conversation marquée comme lue.", pt: "1 conversa marcada como lida.", ja: "1件の会話を既読にしました。", ko: "대화 1개를 읽음으로 표시했습니다.", zh: "已将 1 个会话标为已读。" },
  "{n} conversations marked as read.": { de: "{n} Unterhaltungen als gelesen markiert.", es: "{n} conversaciones marcadas como leídas.", fr: "{n} conversations marquées comme lues.", pt: "{n} conversas marcadas como lidas.", ja: "{n}件の会話を既読にしました。", ko: "대화 {n}개를 읽음으로 표시했습니다.", zh: "已将 {n} 个会话标为已读。" },
  "Marking as read… {n}": { de: "Wird als gelesen markiert … {n}", es: "Marcando como leído… {n}", fr: "Marquage comme lu… {n}", pt: "Marcando como lido… {n}", ja: "既読にしています… {n}", ko: "읽음으로 표시하는 중… {n}", zh: "正在标为已读… {n}" },
  "OTP copied.": { de: "Code kopiert.", es: "Código copiado.", fr: "Code copié.", pt: "Código copiado.", ja: "コードをコピーしました。", ko: "코드를 복사했습니다.", zh: "已复制验证码。" },
  "Email actions": { de: "E-Mail-Aktionen", es: "Acciones del correo", fr: "Actions de l'e-mail", pt: "Ações do e-mail", ja: "メールの操作", ko: "메일 작업", zh: "邮件操作" },
  "{n} selected": { de: "{n} ausgewählt", es: "{n} seleccionados", fr: "{n} sélectionnés", pt: "{n} selecionados", ja: "{n}件を選択中", ko: "{n}개 선택됨", zh: "已选择 {n} 个" },
  Deselect: { de: "Auswahl aufheben", es: "Deseleccionar", fr: "Désélectionner", pt: "Desmarcar", ja: "選択を解除", ko: "선택 해제", zh: "取消选择" },
  "Remove star": { de: "Stern entfernen", es: "Quitar destacado", fr: "Retirer l'étoile", pt: "Remover estrela", ja: "スターを外す", ko: "별표 제거", zh: "取消星标" },
  "Move to…": { de: "Verschieben nach …", es: "Mover a…", fr: "Déplacer vers…", pt: "Mover para…", ja: "移動…", ko: "이동…", zh: "移动到…" },
  "More…": { de: "Mehr …", es: "Más…", fr: "Plus…", pt: "Mais…", ja: "その他…", ko: "더보기…", zh: "更多…" },
};
