// The windows' theme: the page's choice, and the desktop's colour scheme from the settings portal
// (org.freedesktop.portal.Settings on the session bus) followed while the app runs. Main thread
// only.
#pragma once

#include "shell/app_state.h"

namespace velmio::shell {

// Sets GTK's dark preference for the process from app.theme and app.portal_scheme.
void apply_theme(App& app);

// Connects app.session, reads the portal's colour scheme once (asynchronously) and follows its
// changes. Without a session bus the scheme stays "no preference".
void follow_portal(App& app);

}  // namespace velmio::shell
