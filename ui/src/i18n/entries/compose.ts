import type { Entries } from "../languages";

// Writing: the body editor, its toolbar and link row, the signature editor and the recipient
// field. The text-size labels (Small, Normal, Large, Huge) are shown as they stand.
export const entries: Entries = {
  "Write your message": { de: "Nachricht schreiben", es: "Escribe tu mensaje", fr: "Écrivez votre message", pt: "Escreva sua mensagem", ja: "メッセージを入力", ko: "메시지 작성", zh: "撰写邮件" },
  Message: { de: "Nachricht", es: "Mensaje", fr: "Message", pt: "Mensagem", ja: "メッセージ", ko: "메시지", zh: "邮件正文" },
  "Write your signature": { de: "Signatur schreiben", es: "Escribe tu firma", fr: "Écrivez votre signature", pt: "Escreva sua assinatura", ja: "署名を入力", ko: "서명 작성", zh: "撰写签名" },
  "Signature text": { de: "Signaturtext", es: "Texto de la firma", fr: "Texte de la signature", pt: "Texto da assinatura", ja: "署名のテキスト", ko: "서명 텍스트", zh: "签名文本" },
  Formatting: { de: "Formatierung", es: "Formato", fr: "Mise en forme", pt: "Formatação", ja: "書式", ko: "서식", zh: "格式" },
  "Text size": { de: "Textgröße", es: "Tamaño del texto", fr: "Taille du texte", pt: "Tamanho do texto", ja: "文字サイズ", ko: "글자 크기", zh: "文字大小" },
  Bold: { de: "Fett", es: "Negrita", fr: "Gras", pt: "Negrito", ja: "太字", ko: "굵게", zh: "粗体" },
  Italic: { de: "Kursiv", es: "Cursiva", fr: "Italique", pt: "Itálico", ja: "斜体", ko: "기울임꼴", zh: "斜体" },
  Underline: { de: "Unterstrichen", es: "Subrayado", fr: "Souligné", pt: "Sublinhado", ja: "下線", ko: "밑줄", zh: "下划线" },
  Strikethrough: { de: "Durchgestrichen", es: "Tachado", fr: "Barré", pt: "Tachado", ja: "取り消し線", ko: "취소선", zh: "删除线" },
  "Text colour": { de: "Textfarbe", es: "Color del texto", fr: "Couleur du texte", pt: "Cor do texto", ja: "文字の色", ko: "글자 색", zh: "文字颜色" },
  "Colour {value}": { de: "Farbe {value}", es: "Color {value}", fr: "Couleur {value}", pt: "Cor {value}", ja: "色 {value}", ko: "색 {value}", zh: "颜色 {value}" },
  "Bulleted list": { de: "Aufzählung", es: "Lista con viñetas", fr: "Liste à puces", pt: "Lista com marcadores", ja: "箇条書き", ko: "글머리 기호 목록", zh: "项目符号列表" },
  "Numbered list": { de: "Nummerierte Liste", es: "Lista numerada", fr: "Liste numérotée", pt: "Lista numerada", ja: "番号付きリスト", ko: "번호 매기기 목록", zh: "编号列表" },
  Quote: { de: "Zitat", es: "Cita", fr: "Citation", pt: "Citação", ja: "引用", ko: "인용", zh: "引用" },
  "Align left": { de: "Linksbündig", es: "Alinear a la izquierda", fr: "Aligner à gauche", pt: "Alinhar à esquerda", ja: "左揃え", ko: "왼쪽 정렬", zh: "左对齐" },
  "Align centre": { de: "Zentriert", es: "Centrar", fr: "Centrer", pt: "Centralizar", ja: "中央揃え", ko: "가운데 정렬", zh: "居中" },
  "Align right": { de: "Rechtsbündig", es: "Alinear a la derecha", fr: "Aligner à droite", pt: "Alinhar à direita", ja: "右揃え", ko: "오른쪽 정렬", zh: "右对齐" },
  Link: { de: "Link", es: "Enlace", fr: "Lien", pt: "Link", ja: "リンク", ko: "링크", zh: "链接" },
  "Insert a picture": { de: "Bild einfügen", es: "Insertar una imagen", fr: "Insérer une image", pt: "Inserir uma imagem", ja: "画像を挿入", ko: "사진 넣기", zh: "插入图片" },
  "Clear formatting": { de: "Formatierung entfernen", es: "Borrar formato", fr: "Effacer la mise en forme", pt: "Limpar formatação", ja: "書式をクリア", ko: "서식 지우기", zh: "清除格式" },
  "Link address": { de: "Linkadresse", es: "Dirección del enlace", fr: "Adresse du lien", pt: "Endereço do link", ja: "リンク先", ko: "링크 주소", zh: "链接地址" },
  "Add link": { de: "Link hinzufügen", es: "Añadir enlace", fr: "Ajouter le lien", pt: "Adicionar link", ja: "リンクを追加", ko: "링크 추가", zh: "添加链接" },
  "Remove link": { de: "Link entfernen", es: "Quitar enlace", fr: "Supprimer le lien", pt: "Remover link", ja: "リンクを削除", ko: "링크 제거", zh: "移除链接" },
  "Pictures inside a message can be up to 5 MB. Attach larger ones as files.": { de: "Bilder in einer Nachricht dürfen bis zu 5 MB groß sein. Größere bitte als Datei anhängen.", es: "Las imágenes dentro de un mensaje pueden ocupar hasta 5 MB. Adjunta las más grandes como archivos.", fr: "Les images dans un message peuvent faire jusqu'à 5 Mo. Joignez les plus grandes en tant que fichiers.", pt: "As imagens dentro de uma mensagem podem ter até 5 MB. Anexe as maiores como arquivos.", ja: "メッセージ内の画像は5 MBまでです。それより大きい画像はファイルとして添付してください。", ko: "메시지 안의 사진은 5MB까지 넣을 수 있습니다. 더 큰 사진은 파일로 첨부하세요.", zh: "邮件中的图片最大为 5 MB。更大的图片请作为附件添加。" },
  "That file couldn't be read.": { de: "Diese Datei konnte nicht gelesen werden.", es: "No se pudo leer ese archivo.", fr: "Impossible de lire ce fichier.", pt: "Não foi possível ler esse arquivo.", ja: "そのファイルを読み込めませんでした。", ko: "파일을 읽을 수 없습니다.", zh: "无法读取该文件。" },
  "Remove {address}": { de: "{address} entfernen", es: "Quitar {address}", fr: "Retirer {address}", pt: "Remover {address}", ja: "{address} を削除", ko: "{address} 삭제", zh: "移除 {address}" },
  "{label} suggestions": { de: "Vorschläge für {label}", es: "Sugerencias para {label}", fr: "Suggestions pour {label}", pt: "Sugestões para {label}", ja: "{label} の候補", ko: "{label} 추천", zh: "{label} 建议" },
};
