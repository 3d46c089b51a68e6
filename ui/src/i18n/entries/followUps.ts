import type { Entries } from "../languages";

// Follow-ups: the dialog that sets them up, the bar in the reader and their settings page.
export const entries: Entries = {
  "Follow up automatically": { de: "Automatisch nachfassen", es: "Hacer seguimiento automático", fr: "Relancer automatiquement", pt: "Acompanhar automaticamente", ja: "自動でフォローアップ", ko: "자동으로 후속 메일 보내기", zh: "自动跟进" },
  "Follow up automatically…": { de: "Automatisch nachfassen …", es: "Hacer seguimiento automático…", fr: "Relancer automatiquement…", pt: "Acompanhar automaticamente…", ja: "自動でフォローアップ…", ko: "자동으로 후속 메일 보내기…", zh: "自动跟进…" },
  "Follow up": { de: "Nachfassen", es: "Hacer seguimiento", fr: "Relancer", pt: "Acompanhar", ja: "フォローアップ", ko: "후속 메일", zh: "跟进" },
  "Send follow-ups until they reply": { de: "Nachfassen, bis eine Antwort kommt", es: "Enviar seguimientos hasta que respondan", fr: "Relancer jusqu'à une réponse", pt: "Enviar acompanhamentos até responderem", ja: "返信があるまでフォローアップを送る", ko: "답장이 올 때까지 후속 메일 보내기", zh: "持续跟进直到对方回复" },
  "The whole sequence stops as soon as anyone replies in this conversation.": { de: "Die ganze Folge endet, sobald jemand in dieser Unterhaltung antwortet.", es: "La secuencia entera se detiene en cuanto alguien responde en esta conversación.", fr: "Toute la séquence s'arrête dès que quelqu'un répond dans cette conversation.", pt: "A sequência inteira para assim que alguém responder nesta conversa.", ja: "この会話で誰かが返信すると、シーケンス全体が止まります。", ko: "이 대화에서 누구든 답장하면 시퀀스 전체가 멈춥니다.", zh: "只要有人在此会话中回复，整个序列就会停止。" },
  "How many follow-ups until they reply?": { de: "Wie oft nachfassen, bis eine Antwort kommt?", es: "¿Cuántos seguimientos hasta que respondan?", fr: "Combien de relances jusqu'à une réponse ?", pt: "Quantos acompanhamentos até responderem?", ja: "返信があるまで何回フォローアップしますか？", ko: "답장이 올 때까지 후속 메일을 몇 번 보낼까요?", zh: "在对方回复前跟进几次？" },
  "Number of follow-ups, up to {n}": { de: "Anzahl der Nachfassungen, bis zu {n}", es: "Número de seguimientos, hasta {n}", fr: "Nombre de relances, jusqu'à {n}", pt: "Número de acompanhamentos, até {n}", ja: "フォローアップの回数（最大 {n}）", ko: "후속 메일 수, 최대 {n}", zh: "跟进次数，最多 {n}" },
  "Use saved": { de: "Gespeicherte verwenden", es: "Usar una guardada", fr: "Utiliser une séquence enregistrée", pt: "Usar uma salva", ja: "保存済みを使う", ko: "저장된 것 사용", zh: "使用已保存的" },
  "Follow-up {n}": { de: "Nachfassen {n}", es: "Seguimiento {n}", fr: "Relance {n}", pt: "Acompanhamento {n}", ja: "フォローアップ {n}", ko: "후속 메일 {n}", zh: "跟进 {n}" },
  "After days": { de: "Nach Tagen", es: "Tras unos días", fr: "Après des jours", pt: "Após dias", ja: "日数後", ko: "며칠 후", zh: "若干天后" },
  "On a date": { de: "An einem Datum", es: "En una fecha", fr: "À une date", pt: "Numa data", ja: "日付指定", ko: "날짜 지정", zh: "指定日期" },
  Wait: { de: "Warten", es: "Esperar", fr: "Attendre", pt: "Esperar", ja: "待つ", ko: "대기", zh: "等待" },
  "days after your email": { de: "Tage nach deiner E-Mail", es: "días después de tu correo", fr: "jours après votre e-mail", pt: "dias após o seu email", ja: "日後（あなたのメールから）", ko: "일 후 (내 이메일 기준)", zh: "天后（从你的邮件算起）" },
  "days after the one before": { de: "Tage nach der vorigen", es: "días después del anterior", fr: "jours après la précédente", pt: "dias após o anterior", ja: "日後（前回から）", ko: "일 후 (이전 메일 기준)", zh: "天后（从上一封算起）" },
  "Let AI write it": { de: "Von der KI schreiben lassen", es: "Que lo escriba la IA", fr: "Laisser l'IA l'écrire", pt: "Deixar a IA escrever", ja: "AI に書かせる", ko: "AI가 작성", zh: "让 AI 撰写" },
  "Written from the conversation just before it goes.": { de: "Wird kurz vor dem Senden aus der Unterhaltung geschrieben.", es: "Se escribe a partir de la conversación justo antes de enviarse.", fr: "Rédigé à partir de la conversation juste avant l'envoi.", pt: "Escrito a partir da conversa pouco antes de ser enviado.", ja: "送信の直前に会話をもとに書かれます。", ko: "보내기 직전에 대화를 바탕으로 작성됩니다.", zh: "在发送前根据会话内容撰写。" },
  "{token} becomes their first name.": { de: "{token} wird zu ihrem Vornamen.", es: "{token} se convierte en su nombre.", fr: "{token} devient son prénom.", pt: "{token} torna-se o primeiro nome.", ja: "{token} は相手の名に置き換わります。", ko: "{token}은(는) 상대의 이름으로 바뀝니다.", zh: "{token} 会替换为对方的名字。" },
  "What follow-up {0} says": { de: "Was Nachfassen {0} sagt", es: "Qué dice el seguimiento {0}", fr: "Ce que dit la relance {0}", pt: "O que o acompanhamento {0} diz", ja: "フォローアップ {0} の内容", ko: "후속 메일 {0} 내용", zh: "跟进 {0} 的内容" },
  "Save for next time": { de: "Für nächstes Mal speichern", es: "Guardar para la próxima vez", fr: "Enregistrer pour la prochaine fois", pt: "Guardar para a próxima vez", ja: "次回のために保存", ko: "다음을 위해 저장", zh: "保存以便下次使用" },
  "Chase a proposal": { de: "Angebot nachverfolgen", es: "Seguir una propuesta", fr: "Relancer une proposition", pt: "Acompanhar uma proposta", ja: "提案の催促", ko: "제안 후속 조치", zh: "跟进提案" },
  "Start 1 follow-up": { de: "1 Nachfassen starten", es: "Iniciar 1 seguimiento", fr: "Lancer 1 relance", pt: "Iniciar 1 acompanhamento", ja: "フォローアップを 1 件開始", ko: "후속 메일 1개 시작", zh: "开始 1 次跟进" },
  "Start {n} follow-ups": { de: "{n} Nachfassungen starten", es: "Iniciar {n} seguimientos", fr: "Lancer {n} relances", pt: "Iniciar {n} acompanhamentos", ja: "フォローアップを {n} 件開始", ko: "후속 메일 {n}개 시작", zh: "开始 {n} 次跟进" },
};
