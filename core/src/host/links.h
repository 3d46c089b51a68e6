// Which addresses may leave the app for another program, and the engine's URL opener built on
// that rule. Nothing here opens anything itself: the shell hands the address to the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/host.h"

namespace velmio::host {

// The scheme of an address, lower-cased; nothing when the text does not start with a valid scheme
// followed by ":".
std::optional<std::string> scheme_of(std::string_view address);

// A link the user followed (the page's "open_link", a refused navigation, a new-window request):
// true only for http, https (with "//" and a host) and mailto.
bool may_open_outside(std::string_view address);

// What is handed to the desktop for a link `may_open_outside` let through: the address itself,
// except that a mailto: link keeps only its recipients and its to, cc, bcc, subject and body
// fields (any letter case), in their order. Other fields, such as "attach", could make a mail
// program attach local files the user never chose; the fragment goes too.
std::string outside_form(std::string_view address);

// The file: address of the local one-click unsubscribe page, if `address` is one: a file directly
// in `temp_folder` named "velmio-unsubscribe-<digits>-<digits>.html", a regular file (no symbolic
// link, one hard link) owned by this user with mode 0600.
bool is_one_click_page(std::string_view address, const std::filesystem::path& temp_folder);

// The folder the engine writes its temporary files to ($TMPDIR, else /tmp).
std::filesystem::path temp_folder();

// The engine's URL-opener hook: passes http and https addresses and the local one-click page to
// `open`; anything else is refused without calling it.
UrlOpener guarded_url_opener(UrlOpener open, std::filesystem::path temp = temp_folder());

}  // namespace velmio::host
