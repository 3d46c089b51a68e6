import type { Entries } from "../languages";

// Later: the time choices, the date-and-time dialog, snooze, reminders, pins and mutes.
export const entries: Entries = {
  "This morning": { de: "Heute Vormittag", es: "Esta mañana", fr: "Ce matin", pt: "Esta manhã", ja: "今朝", ko: "오늘 오전", zh: "今天上午" },
  "Later today": { de: "Später heute", es: "Más tarde hoy", fr: "Plus tard aujourd'hui", pt: "Mais tarde hoje", ja: "今日この後", ko: "오늘 나중에", zh: "今天稍后" },
  "This evening": { de: "Heute Abend", es: "Esta tarde", fr: "Ce soir", pt: "Esta noite", ja: "今晩", ko: "오늘 저녁", zh: "今晚" },
  "Tomorrow morning": { de: "Morgen früh", es: "Mañana por la mañana", fr: "Demain matin", pt: "Amanhã de manhã", ja: "明日の朝", ko: "내일 아침", zh: "明天上午" },
  "This weekend": { de: "Dieses Wochenende", es: "Este fin de semana", fr: "Ce week-end", pt: "Este fim de semana", ja: "今週末", ko: "이번 주말", zh: "本周末" },
  "Next weekend": { de: "Nächstes Wochenende", es: "El próximo fin de semana", fr: "Le week-end prochain", pt: "No próximo fim de semana", ja: "来週末", ko: "다음 주말", zh: "下周末" },
  "Next week": { de: "Nächste Woche", es: "La próxima semana", fr: "La semaine prochaine", pt: "Na próxima semana", ja: "来週", ko: "다음 주", zh: "下周" },
  "Pick a date and time": { de: "Datum und Uhrzeit wählen", es: "Elegir fecha y hora", fr: "Choisir une date et une heure", pt: "Escolher data e hora", ja: "日時を選択", ko: "날짜와 시간 선택", zh: "选择日期和时间" },
  "Date and time": { de: "Datum und Uhrzeit", es: "Fecha y hora", fr: "Date et heure", pt: "Data e hora", ja: "日時", ko: "날짜와 시간", zh: "日期和时间" },
  "Pick a time that's still to come.": { de: "Wähle eine Zeit, die noch kommt.", es: "Elige una hora que aún no haya pasado.", fr: "Choisissez un moment encore à venir.", pt: "Escolha um horário que ainda não passou.", ja: "これから先の日時を選んでください。", ko: "아직 지나지 않은 시간을 고르세요.", zh: "请选择一个尚未到来的时间。" },
  "Snooze…": { de: "Zurückstellen …", es: "Posponer…", fr: "Reporter…", pt: "Adiar…", ja: "スヌーズ…", ko: "다시 알림…", zh: "稍后处理…" },
  "Snooze until": { de: "Zurückstellen bis", es: "Posponer hasta", fr: "Reporter jusqu'à", pt: "Adiar até", ja: "スヌーズの期限", ko: "다시 알림 시간", zh: "稍后处理至" },
  Snooze: { de: "Zurückstellen", es: "Posponer", fr: "Reporter", pt: "Adiar", ja: "スヌーズ", ko: "다시 알림", zh: "稍后处理" },
  "Bring back now": { de: "Jetzt zurückholen", es: "Traer de vuelta ahora", fr: "Faire revenir maintenant", pt: "Trazer de volta agora", ja: "今すぐ戻す", ko: "지금 되돌리기", zh: "立即恢复" },
  "Remind me…": { de: "Erinnere mich …", es: "Recordármelo…", fr: "Me le rappeler…", pt: "Lembrar-me…", ja: "リマインド…", ko: "알림 받기…", zh: "提醒我…" },
  "Remind me if there's no reply by": { de: "Erinnere mich, wenn bis dahin keine Antwort kommt", es: "Recordármelo si no hay respuesta antes de", fr: "Me le rappeler sans réponse avant le", pt: "Lembrar-me se não houver resposta até", ja: "返信がなければリマインドする日時", ko: "이때까지 답장이 없으면 알림", zh: "如果届时仍无回复则提醒我" },
  "Remind me": { de: "Erinnere mich", es: "Recordármelo", fr: "Me le rappeler", pt: "Lembrar-me", ja: "リマインド", ko: "알림 받기", zh: "提醒我" },
  "Cancel reminder": { de: "Erinnerung aufheben", es: "Cancelar recordatorio", fr: "Annuler le rappel", pt: "Cancelar lembrete", ja: "リマインドを取り消す", ko: "알림 취소", zh: "取消提醒" },
  "Pin to the top": { de: "Oben anheften", es: "Fijar arriba", fr: "Épingler en haut", pt: "Fixar no topo", ja: "上部に固定", ko: "맨 위에 고정", zh: "置顶" },
  Unpin: { de: "Lösen", es: "Desfijar", fr: "Désépingler", pt: "Desafixar", ja: "固定を解除", ko: "고정 해제", zh: "取消置顶" },
  "Mute conversation": { de: "Unterhaltung stummschalten", es: "Silenciar conversación", fr: "Ignorer la conversation", pt: "Silenciar conversa", ja: "会話をミュート", ko: "대화 음소거", zh: "静音会话" },
  Unmute: { de: "Stummschaltung aufheben", es: "Dejar de silenciar", fr: "Ne plus ignorer", pt: "Remover silêncio", ja: "ミュートを解除", ko: "음소거 해제", zh: "取消静音" },
};
