// The app settings table and its look-ups.
#include "settings/settings.h"

#include <algorithm>
#include <array>

namespace velmio {
namespace {

using namespace std::string_view_literals;

// Holds one fixed, read-only table of settings and answers look-ups on it; no stored value is read
// or written here. The lists below are the values a setting accepts, and the table rows point at
// them instead of copying them. A caller can find a row by key with def() and pass it to allows()
// to test a value, or walk the whole table through all(). As everything is constexpr data, there
// is no set-up step and concurrent readers need no lock.
constexpr std::array kOpenFirstValues{"all"sv, "selected"sv};
constexpr std::array kOpenTabValues{"all"sv, "needs_you"sv, "good_to_know"sv, "rest"sv};
// Many rows share this list, so a word added here becomes legal for every one of them at once. A
// setting that needs a third state has its own list, as ai_auto and app_lock do.
constexpr std::array kOnOff{"on"sv, "off"sv};
constexpr std::array kAfterActionValues{"next"sv, "previous"sv, "list"sv};
constexpr std::array kMarkReadValues{"now"sv, "delay"sv, "manual"sv};
constexpr std::array kDeleteKeyValues{"trash"sv, "archive"sv};
constexpr std::array kAfterCodeCopyValues{"trash"sv, "archive"sv, "read"sv, "keep"sv};
// Numbers are kept and matched as text: "5" is accepted, while "05" and "15" are refused because
// neither is in the list.
constexpr std::array kUndoSendValues{"0"sv, "5"sv, "10"sv, "20"sv, "30"sv};
constexpr std::array kFontValues{"system"sv, "arial"sv, "georgia"sv, "times"sv, "courier"sv};
constexpr std::array kFontSizeValues{"13"sv, "14"sv, "16"sv, "18"sv};
constexpr std::array kReplyDefaultValues{"reply"sv, "reply_all"sv};
constexpr std::array kRemoteImagesValues{"ask"sv, "always"sv};
constexpr std::array kAiAutoValues{"off"sv, "important"sv, "everything"sv};
constexpr std::array kAiServiceValues{"anthropic"sv, "openai"sv, "gemini"sv, "xai"sv, "deepseek"sv, "mistral"sv, "groq"sv, "openrouter"sv};
constexpr std::array kAiViaValues{"key"sv, "claude_code"sv, "codex"sv};
constexpr std::array kAppLockValues{"off"sv, "start"sv, "away"sv};
constexpr std::array kSpamModeValues{"trial"sv, "move"sv};
constexpr std::array kThemeValues{"system"sv, "light"sv, "dark"sv};
constexpr std::array kReadingSizeValues{"small"sv, "normal"sv, "large"sv, "xlarge"sv};
constexpr std::array kDensityValues{"comfortable"sv, "compact"sv};
constexpr std::array kLayoutValues{"side"sv, "full"sv};
constexpr std::array kPreviewLinesValues{"0"sv, "1"sv, "2"sv};
constexpr std::array kDeleteEffectValues{"sound"sv, "quiet"sv, "off"sv};
constexpr std::array kUpdateChannelValues{"stable"sv, "beta"sv};
constexpr std::array kAlertWhichValues{"all"sv, "people"sv, "important"sv};
// Comparison is exact, so capitals and the space count: "Mac Mail" passes and "mac mail" does not.
constexpr std::array kAlertToneValues{"Chime"sv, "Marimba"sv, "Glass"sv, "Keys"sv, "Mac Mail"sv};
// Both quiet_start and quiet_end use this list. Hours have no leading zero, so the default end "7"
// matches but "07" would not; midnight is "0", and "24" is outside the list.
constexpr std::array kHours{"0"sv, "1"sv, "2"sv, "3"sv, "4"sv, "5"sv, "6"sv, "7"sv, "8"sv, "9"sv, "10"sv, "11"sv, "12"sv, "13"sv, "14"sv, "15"sv, "16"sv, "17"sv, "18"sv, "19"sv, "20"sv, "21"sv, "22"sv, "23"sv};
constexpr std::array kKeepMailValues{"all"sv, "year"sv, "quarter"sv};

// Entries 1-27 and 43-48 follow the user; the order is fixed.
constexpr std::array<SettingDef, 73> kSettings{{
    {"open_first", "all", kOpenFirstValues, true},
    {"open_tab", "all", kOpenTabValues, true},
    {"conversations", "on", kOnOff, true},
    {"after_action", "next", kAfterActionValues, true},
    {"mark_read", "now", kMarkReadValues, true},
    {"delete_key", "trash", kDeleteKeyValues, true},
    {"after_code_copy", "trash", kAfterCodeCopyValues, true},
    {"undo_send", "10", kUndoSendValues, true},
    {"font", "system", kFontValues, true},
    {"font_size", "14", kFontSizeValues, true},
    {"reply_default", "reply", kReplyDefaultValues, true},
    {"quote", "on", kOnOff, true},
    {"spell_check", "on", kOnOff, true},
    {"remote_images", "always", kRemoteImagesValues, true},
    {"sender_pictures", "on", kOnOff, true},
    {"ai_search", "on", kOnOff, true},
    {"ai_spam", "off", kOnOff, true},
    {"ai_sort", "off", kOnOff, true},
    {"ai_auto", "off", kAiAutoValues, true},
    {"ai_draft_ahead", "off", kOnOff, true},
    {"ai_summaries", "on", kOnOff, true},
    {"ai_replies", "on", kOnOff, true},
    {"ai_best_drafts", "off", kOnOff, true},
    {"ai_translate", "on", kOnOff, true},
    {"ai_chat", "on", kOnOff, true},
    {"ai_rules", "on", kOnOff, true},
    {"ai_service", "anthropic", kAiServiceValues, true},
    {"ai_via", "key", kAiViaValues, false},
    {"ai_on_device", "on", kOnOff, false},
    {"ask_ai_apple", "off", kOnOff, false},
    {"app_lock", "off", kAppLockValues, false},
    {"mcp_on", "off", kOnOff, false},
    {"mcp_drafts", "off", kOnOff, false},
    {"mcp_organize", "off", kOnOff, false},
    {"mcp_delete", "off", kOnOff, false},
    {"mcp_attachments", "off", kOnOff, false},
    {"mcp_spam_trash", "off", kOnOff, false},
    {"mcp_send", "off", kOnOff, false},
    {"mcp_send_unasked", "off", kOnOff, false},
    {"mcp_delete_forever", "off", kOnOff, false},
    {"mcp_suspicious", "off", kOnOff, false},
    {"mcp_drafts_shared", "off", kOnOff, false},
    {"screener", "off", kOnOff, true},
    {"search_meaning", "on", kOnOff, true},
    {"drafts_on_server", "on", kOnOff, true},
    {"keyboard_keys", "on", kOnOff, true},
    {"spam_mode", "trial", kSpamModeValues, true},
    {"smart_tabs", "on", kOnOff, true},
    {"theme", "system", kThemeValues, false},
    {"reading_size", "normal", kReadingSizeValues, false},
    {"density", "comfortable", kDensityValues, false},
    {"layout", "side", kLayoutValues, false},
    {"preview_lines", "1", kPreviewLinesValues, false},
    {"list_pictures", "on", kOnOff, false},
    {"delete_effect", "sound", kDeleteEffectValues, false},
    {"dock_badge", "on", kOnOff, false},
    {"open_at_login", "off", kOnOff, false},
    {"show_in_menu_bar", "on", kOnOff, false},
    {"show_in_dock", "on", kOnOff, false},
    {"auto_update", "on", kOnOff, false},
    {"update_channel", "stable", kUpdateChannelValues, false},
    {"alerts", "on", kOnOff, false},
    {"alert_which", "all", kAlertWhichValues, false},
    {"alert_sound", "on", kOnOff, false},
    {"alert_tone", "Chime", kAlertToneValues, false},
    {"alert_details", "on", kOnOff, false},
    {"alert_preview", "off", kOnOff, false},
    {"alert_menu_bar", "on", kOnOff, false},
    {"quiet_hours", "off", kOnOff, false},
    {"quiet_start", "22", kHours, false},
    {"quiet_end", "7", kHours, false},
    {"keep_mail", "year", kKeepMailValues, false},
    {"download_paused", "off", kOnOff, false},
}};

}  // namespace

namespace settings {

// Gives a view of the static table, not a copy, so the span and pointers taken from it stay valid
// for the whole run.
std::span<const SettingDef> all() { return kSettings; }

// Scans from the first row and stops at the first equal key, so a duplicate key further down would
// never be reached.
const SettingDef* def(std::string_view key) {
  for (const SettingDef& d : kSettings) {
    // The loop variable must stay a reference: the address handed out is that of the table row,
    // and with a copy it would dangle once the function returned.
    if (d.key == key) return &d;
  }
  // An unknown key ends here. Since allows() takes a reference, the result has to be checked for
  // null before it is passed on.
  return nullptr;
}

// Works only from the row it is given. With the undo_send row, "10" is found and gives true; an
// empty text gives false for every row in the table, since no list holds one.
bool allows(const SettingDef& d, std::string_view value) {
  return std::find(d.allowed.begin(), d.allowed.end(), value) != d.allowed.end();
}

}  // namespace settings
}  // namespace velmio
