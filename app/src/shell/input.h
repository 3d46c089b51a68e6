// Adjustments of a window's input: a tidier context menu, window drags that start from the real
// press, and the back and forward mouse buttons and swipes turned into travel. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace velmio::shell {

// Takes the items that would open a frame elsewhere, go back or forward, reload or download out
// of the view's context menus, then the separators left without a purpose. The inspector's item
// stays only when `inspector` is set. With `report`, each menu's items before and after are
// written on standard error as "context menu offered: ..." and "context menu shown: ...".
void tidy_context_menus(WebKitWebView* view, bool inspector, bool report);

// Releases of mouse buttons 8 and 9 and horizontal touchpad swipes over the view call `travel`
// with "back" or "forward" and never reach the page (nor do the presses of 8 and 9); every other
// button passes unchanged.
void go_back_and_forward(WebKitWebView* view, std::function<void(std::string_view direction)> travel);

// Keeps the newest press of button 1 on the view, for drag_from_the_press.
void remember_presses(WebKitWebView* view);

// Starts moving the view's window from the kept press, only while button 1 is still held: a
// request that comes after the release does nothing. Answers whether a move started.
bool drag_from_the_press(GtkWindow* window, WebKitWebView* view);

}  // namespace velmio::shell
