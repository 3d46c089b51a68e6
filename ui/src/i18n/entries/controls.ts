import type { Entries } from "../languages";

// The shared controls: progress, problem line, password field, dialogs, the sending toast and the
// selection bar with its delete question.
export const entries: Entries = {
  "Downloading emails": { de: "E-Mails werden geladen", es: "Descargando correos", fr: "Téléchargement des e-mails", pt: "Baixando e-mails", ja: "メールをダウンロード中", ko: "이메일 다운로드 중", zh: "正在下载邮件" },
  Settings: { de: "Einstellungen", es: "Ajustes", fr: "Réglages", pt: "Ajustes", ja: "設定", ko: "설정", zh: "设置" },
  AI: { de: "KI", es: "IA", fr: "IA", pt: "IA", ja: "AI", ko: "AI", zh: "AI" },
  "Show password": { de: "Passwort zeigen", es: "Mostrar contraseña", fr: "Afficher le mot de passe", pt: "Mostrar senha", ja: "パスワードを表示", ko: "비밀번호 보기", zh: "显示密码" },
  "Hide password": { de: "Passwort verbergen", es: "Ocultar contraseña", fr: "Masquer le mot de passe", pt: "Ocultar senha", ja: "パスワードを隠す", ko: "비밀번호 숨기기", zh: "隐藏密码" },
  Close: { de: "Schließen", es: "Cerrar", fr: "Fermer", pt: "Fechar", ja: "閉じる", ko: "닫기", zh: "关闭" },
  "Sending in {n}s": { de: "Wird in {n} s gesendet", es: "Enviando en {n} s", fr: "Envoi dans {n} s", pt: "Enviando em {n} s", ja: "{n}秒後に送信", ko: "{n}초 후 전송", zh: "{n} 秒后发送" },
  "Send now": { de: "Jetzt senden", es: "Enviar ahora", fr: "Envoyer maintenant", pt: "Enviar agora", ja: "今すぐ送信", ko: "지금 보내기", zh: "立即发送" },
  Undo: { de: "Widerrufen", es: "Deshacer", fr: "Annuler", pt: "Desfazer", ja: "取り消す", ko: "실행 취소", zh: "撤销" },
  "conversation selected": { de: "Unterhaltung ausgewählt", es: "conversación seleccionada", fr: "conversation sélectionnée", pt: "conversa selecionada", ja: "件の会話を選択中", ko: "개 대화 선택됨", zh: "个会话已选择" },
  "conversations selected": { de: "Unterhaltungen ausgewählt", es: "conversaciones seleccionadas", fr: "conversations sélectionnées", pt: "conversas selecionadas", ja: "件の会話を選択中", ko: "개 대화 선택됨", zh: "个会话已选择" },
  "Selected conversations actions": { de: "Aktionen für die ausgewählten Unterhaltungen", es: "Acciones de las conversaciones seleccionadas", fr: "Actions sur les conversations sélectionnées", pt: "Ações das conversas selecionadas", ja: "選択した会話の操作", ko: "선택한 대화 작업", zh: "所选会话的操作" },
  Done: { de: "Erledigt", es: "Hecho", fr: "Terminé", pt: "Concluído", ja: "完了", ko: "완료", zh: "完成" },
  "Move to inbox": { de: "In den Posteingang", es: "Mover a la bandeja de entrada", fr: "Déplacer vers la boîte de réception", pt: "Mover para a caixa de entrada", ja: "受信トレイに移動", ko: "받은편지함으로 이동", zh: "移到收件箱" },
  "Delete for good": { de: "Endgültig löschen", es: "Eliminar para siempre", fr: "Supprimer définitivement", pt: "Apagar para sempre", ja: "完全に削除", ko: "영구 삭제", zh: "永久删除" },
  Delete: { de: "Löschen", es: "Eliminar", fr: "Supprimer", pt: "Apagar", ja: "削除", ko: "삭제", zh: "删除" },
  "Not spam": { de: "Kein Spam", es: "No es spam", fr: "Pas un spam", pt: "Não é spam", ja: "迷惑メールではない", ko: "스팸 아님", zh: "不是垃圾邮件" },
  Spam: { de: "Spam", es: "Spam", fr: "Spam", pt: "Spam", ja: "迷惑メール", ko: "스팸", zh: "垃圾邮件" },
  "Mark read": { de: "Als gelesen markieren", es: "Marcar como leído", fr: "Marquer comme lu", pt: "Marcar como lida", ja: "既読にする", ko: "읽음으로 표시", zh: "标为已读" },
  "Mark unread": { de: "Als ungelesen markieren", es: "Marcar como no leído", fr: "Marquer comme non lu", pt: "Marcar como não lida", ja: "未読にする", ko: "읽지 않음으로 표시", zh: "标为未读" },
  Star: { de: "Stern setzen", es: "Destacar", fr: "Ajouter une étoile", pt: "Adicionar estrela", ja: "スターを付ける", ko: "별표 표시", zh: "加星标" },
  "Move to": { de: "Verschieben nach", es: "Mover a", fr: "Déplacer vers", pt: "Mover para", ja: "移動", ko: "이동", zh: "移动到" },
  "Move to folder": { de: "In Ordner verschieben", es: "Mover a una carpeta", fr: "Déplacer vers un dossier", pt: "Mover para uma pasta", ja: "フォルダに移動", ko: "폴더로 이동", zh: "移动到文件夹" },
  Inbox: { de: "Posteingang", es: "Bandeja de entrada", fr: "Boîte de réception", pt: "Caixa de entrada", ja: "受信トレイ", ko: "받은편지함", zh: "收件箱" },
  Trash: { de: "Papierkorb", es: "Papelera", fr: "Corbeille", pt: "Lixeira", ja: "ゴミ箱", ko: "휴지통", zh: "废纸篓" },
  "Clear selection": { de: "Auswahl aufheben", es: "Borrar la selección", fr: "Effacer la sélection", pt: "Limpar seleção", ja: "選択を解除", ko: "선택 해제", zh: "清除选择" },
  // {shortcut} is the select-all key as this desktop labels it (shortcutText), never spelled here.
  "{shortcut} selects all, and esc clears.": { de: "{shortcut} wählt alles aus, Esc hebt die Auswahl auf.", es: "{shortcut} selecciona todo y Esc borra la selección.", fr: "{shortcut} sélectionne tout, Échap efface la sélection.", pt: "{shortcut} seleciona tudo e Esc limpa a seleção.", ja: "{shortcut}ですべて選択、Escで解除します。", ko: "{shortcut}로 모두 선택하고 Esc로 해제합니다.", zh: "{shortcut} 全选，Esc 清除选择。" },
  "Delete this conversation for good?": { de: "Diese Unterhaltung endgültig löschen?", es: "¿Eliminar esta conversación para siempre?", fr: "Supprimer définitivement cette conversation ?", pt: "Apagar esta conversa para sempre?", ja: "この会話を完全に削除しますか？", ko: "이 대화를 영구 삭제할까요?", zh: "永久删除此会话？" },
  "Delete {n} conversations for good?": { de: "{n} Unterhaltungen endgültig löschen?", es: "¿Eliminar {n} conversaciones para siempre?", fr: "Supprimer définitivement {n} conversations ?", pt: "Apagar {n} conversas para sempre?", ja: "{n}件の会話を完全に削除しますか？", ko: "대화 {n}개를 영구 삭제할까요?", zh: "永久删除 {n} 个会话？" },
  "They'll be removed from this folder for good. This can't be undone.": { de: "Sie werden endgültig aus diesem Ordner entfernt. Das lässt sich nicht rückgängig machen.", es: "Se quitarán de esta carpeta para siempre. No se puede deshacer.", fr: "Elles seront retirées définitivement de ce dossier. Impossible d’annuler.", pt: "Elas serão removidas desta pasta para sempre. Não dá para desfazer.", ja: "このフォルダから完全に削除されます。元に戻すことはできません。", ko: "이 폴더에서 영구적으로 삭제됩니다. 되돌릴 수 없습니다.", zh: "它们将从此文件夹中永久删除。此操作无法撤销。" },
  Keep: { de: "Behalten", es: "Conservar", fr: "Garder", pt: "Manter", ja: "残す", ko: "유지", zh: "保留" },
  "Yes, delete for good": { de: "Ja, endgültig löschen", es: "Sí, eliminar para siempre", fr: "Oui, supprimer définitivement", pt: "Sim, apagar para sempre", ja: "はい、完全に削除します", ko: "예, 영구 삭제합니다", zh: "是，永久删除" },
};
