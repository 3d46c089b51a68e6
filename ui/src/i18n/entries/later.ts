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
};
