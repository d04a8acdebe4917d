// The web view's debugging port is opened only for test runs, by our own variable: whatever the
// engine's own variables or flags ask for in a normal start is removed before the engine reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sv {

// The words of a flags text as the engine splits them: at white space, with double quotes grouping
// and removed.
std::vector<std::string> split_engine_flags(std::string_view flags);

// The flags text without any remote-debugging or remote-allow-origins switch, however it is spelled
// (one or two dashes, any case, quoted, its value after "=" or as the next word). The words that
// are kept are written back so that the engine reads exactly them.
std::string without_debugging_flags(std::string_view flags);

// The flags the engine starts with: the given ones without debugging switches, and timers of a
// minimised or hidden page kept at their pace (the engine otherwise slows a background page's 1 s
// timers to one a minute after a few minutes, and the phone remote's poll with them).
std::string engine_flags_for_start(std::string_view flags);

// Whether the engine composes its frames on the CPU: started with the GPU or GPU compositing off.
// Its frames are then best shown by Qt Quick's software scene graph: the OpenGL one would copy every
// frame into a texture and draw the window again, on a display without a GPU with a software
// OpenGL (several threads busy for every frame the page draws).
bool engine_draws_without_gpu(std::string_view flags);

// Applies the rules above to the process environment (and picks Qt Quick's software scene graph for
// an engine that draws without the GPU, unless QT_QUICK_BACKEND already names one) and opens the port on 127.0.0.1 when
// SCROLLVANE_TEST_DEBUG_PORT asks for it.
void prepare_web_engine_environment();

}  // namespace sv
