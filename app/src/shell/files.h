// The shell's file hook: opens a file the engine saved in the desktop's default app for it, or
// shows it in the file manager.
//
// The engine calls the hook on one of its worker threads after its own checks (the file is one
// it saved in this run, and only a kind that runs nothing is ever opened). The hook resolves the
// path there and hands everything else to the main context, so no engine thread ever waits on a
// desktop service; nothing is reported back.
#pragma once

#include "services/host.h"

namespace velmio::shell {

// How long a desktop service may take to answer before the hook stops waiting for it.
inline constexpr unsigned kDesktopAnswerMs = 5000;

// The hook: resolves the path with realpath (a path that does not resolve does nothing), then,
// on the default main context and asynchronously through GIO, each step within
// kDesktopAnswerMs: open -> the default application for the file's type; show -> the file
// manager's org.freedesktop.FileManager1.ShowItems on the session bus, else (no file manager, an
// error or no answer in time) the containing folder in its default application.
FileOpener desktop_file_opener();

}  // namespace velmio::shell
