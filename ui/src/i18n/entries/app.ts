import type { Entries } from "../languages";

// The main window's root, frame, lock screen and welcome screen.
export const entries: Entries = {
  "Velmio couldn't start": { de: "Velmio konnte nicht starten", es: "Velmio no pudo iniciarse", fr: "Velmio n'a pas pu démarrer", pt: "Não foi possível iniciar o Velmio", ja: "Velmio を起動できませんでした", ko: "Velmio를 시작할 수 없습니다", zh: "Velmio 无法启动" },
  "Velmio is locked": { de: "Velmio ist gesperrt", es: "Velmio está bloqueado", fr: "Velmio est verrouillé", pt: "O Velmio está bloqueado", ja: "Velmio はロックされています", ko: "Velmio가 잠겨 있습니다", zh: "Velmio 已锁定" },
  "Use your login password to open your mail.": { de: "Gib dein Anmeldepasswort ein, um deine E-Mails zu öffnen.", es: "Usa tu contraseña de inicio de sesión para abrir tu correo.", fr: "Utilisez votre mot de passe de session pour ouvrir vos e-mails.", pt: "Use a sua senha de início de sessão para abrir o seu e-mail.", ja: "ログインパスワードを使ってメールを開きます。", ko: "로그인 암호로 메일을 여세요.", zh: "使用你的登录密码打开邮件。" },
  Unlock: { de: "Entsperren", es: "Desbloquear", fr: "Déverrouiller", pt: "Desbloquear", ja: "ロックを解除", ko: "잠금 해제", zh: "解锁" },
  "This can't be undone.": { de: "Das lässt sich nicht rückgängig machen.", es: "Esto no se puede deshacer.", fr: "Cette action est irréversible.", pt: "Isto não pode ser desfeito.", ja: "この操作は元に戻せません。", ko: "이 작업은 되돌릴 수 없습니다.", zh: "此操作无法撤销。" },
  Dismiss: { de: "Schließen", es: "Descartar", fr: "Ignorer", pt: "Dispensar", ja: "閉じる", ko: "닫기", zh: "关闭" },
  "(no subject)": { de: "(kein Betreff)", es: "(sin asunto)", fr: "(sans objet)", pt: "(sem assunto)", ja: "（件名なし）", ko: "(제목 없음)", zh: "（无主题）" },
  To: { de: "An", es: "Para", fr: "À", pt: "Para", ja: "宛先", ko: "받는 사람", zh: "收件人" },
  "Welcome to Velmio": { de: "Willkommen bei Velmio", es: "Te damos la bienvenida a Velmio", fr: "Bienvenue dans Velmio", pt: "Boas-vindas ao Velmio", ja: "Velmio へようこそ", ko: "Velmio에 오신 것을 환영합니다", zh: "欢迎使用 Velmio" },
  "Connect the inbox you use and your mail opens right away. It stays on this device, and there's no account to make.": {
    de: "Verbinde das Postfach, das du nutzt, und deine E-Mails öffnen sich sofort. Sie bleiben auf diesem Gerät, und du musst kein Konto anlegen.",
    es: "Conecta la bandeja de entrada que usas y tu correo se abrirá enseguida. Se queda en este dispositivo y no hace falta crear ninguna cuenta.",
    fr: "Connectez la boîte de réception que vous utilisez et vos e-mails s'ouvrent aussitôt. Ils restent sur cet appareil, et aucun compte n'est à créer.",
    pt: "Ligue a caixa de entrada que usa e o seu e-mail abre de imediato. Fica neste dispositivo e não é preciso criar nenhuma conta.",
    ja: "お使いの受信トレイを接続すると、すぐにメールが開きます。メールはこのデバイスに保存され、アカウントを作る必要はありません。",
    ko: "사용하는 받은편지함을 연결하면 바로 메일이 열립니다. 메일은 이 기기에 머물며 계정을 만들 필요가 없습니다.",
    zh: "连接你使用的收件箱，邮件即刻打开。邮件保存在此设备上，无需创建账户。",
  },
};
