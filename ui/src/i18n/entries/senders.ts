import type { Entries } from "../languages";

// New senders and the by-sender view.
export const entries: Entries = {
  "New senders": { de: "Neue Absender", es: "Remitentes nuevos", fr: "Nouveaux expéditeurs", pt: "Novos remetentes", ja: "新しい差出人", ko: "새 발신자", zh: "新发件人" },
  "Go to New senders": { de: "Zu „Neue Absender“", es: "Ir a Remitentes nuevos", fr: "Aller à Nouveaux expéditeurs", pt: "Ir para Novos remetentes", ja: "新しい差出人へ移動", ko: "새 발신자로 이동", zh: "前往新发件人" },
  "People emailing you for the first time wait here. Nothing is deleted. Let them in once and they stay in.": {
    de: "Wer dir zum ersten Mal schreibt, wartet hier. Nichts wird gelöscht. Einmal hereingelassen, bleiben sie drin.",
    es: "Quien te escribe por primera vez espera aquí. No se borra nada. Déjalos pasar una vez y se quedan.",
    fr: "Les personnes qui vous écrivent pour la première fois attendent ici. Rien n'est supprimé. Acceptez-les une fois et elles restent.",
    pt: "Quem escreve para você pela primeira vez espera aqui. Nada é apagado. Deixe entrar uma vez e fica.",
    ja: "初めてメールをくれた人はここで待機します。何も削除されません。一度許可すればその後も届きます。",
    ko: "처음 메일을 보낸 사람은 여기서 기다립니다. 아무것도 삭제되지 않습니다. 한 번 허용하면 계속 받습니다.",
    zh: "首次给你发邮件的人会在这里等候。不会删除任何内容。允许一次后就会一直放行。",
  },
  "Nobody's waiting": { de: "Niemand wartet", es: "Nadie espera", fr: "Personne n'attend", pt: "Ninguém esperando", ja: "待っている人はいません", ko: "기다리는 사람이 없습니다", zh: "没有人在等候" },
  "{n} emails · {subject}": { de: "{n} E-Mails · {subject}", es: "{n} correos · {subject}", fr: "{n} e-mails · {subject}", pt: "{n} e-mails · {subject}", ja: "{n} 件のメール · {subject}", ko: "이메일 {n}개 · {subject}", zh: "{n} 封邮件 · {subject}" },
  "Let in": { de: "Hereinlassen", es: "Dejar pasar", fr: "Accepter", pt: "Deixar entrar", ja: "許可", ko: "허용", zh: "允许" },
  "Block {address}": { de: "{address} blockieren", es: "Bloquear a {address}", fr: "Bloquer {address}", pt: "Bloquear {address}", ja: "{address} をブロック", ko: "{address} 차단", zh: "屏蔽 {address}" },
  "Back to emails": { de: "Zurück zu den E-Mails", es: "Volver a los correos", fr: "Retour aux e-mails", pt: "Voltar aos e-mails", ja: "メールに戻る", ko: "이메일로 돌아가기", zh: "返回邮件" },
  "by sender": { de: "nach Absender", es: "por remitente", fr: "par expéditeur", pt: "por remetente", ja: "差出人別", ko: "보낸 사람별", zh: "按发件人" },
};
