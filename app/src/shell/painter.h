// How the web processes draw the page's tiles. WebKit rasterises them through GL by default. On a
// machine without a GPU that GL is Mesa's software renderer, which compiles each new kind of
// drawing's shaders with LLVM as it first appears: the first frames of a new screen (the inbox
// after a sync, a conversation's first card) took 0.4 to 2 s each while the page's own thread sat
// idle, and a card's header waited that long after a click. WebKit's CPU painter draws the same
// tiles on worker threads of its own at once. A real GPU keeps its GL.
#pragma once

#include <string>
#include <vector>

namespace velmio::shell {

enum class Painter { Gpu, Cpu };

// The painter for a machine, from the names in its DRM device folder (/dev/dri; none when the
// folder is missing) and Mesa's LIBGL_ALWAYS_SOFTWARE (null when unset): the CPU when there is no
// GPU render node ("renderD128" ...) or Mesa is told to draw in software (any value but "0" or
// empty), else the GPU.
Painter painter_for(const std::vector<std::string>& dri_names, const char* always_software);

// WebKit's switch for its CPU painter, read once by each process.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Sets the switch for this machine in the environment the web processes inherit; a value the user
// set is left as it is. Called first thing in main, before any thread or GLib object exists.
void choose_painter();

}  // namespace velmio::shell
