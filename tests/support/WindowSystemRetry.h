#pragma once

#include <functional>

// A busy X server turns a connection away now and then when many test processes connect at
// once. Runs start until it succeeds, up to ten times, waiting a little longer before each
// new try, and only while refusedByWindowSystem says that the failure was the window
// system's own; any other failure ends the tries at once. True when start succeeded.
bool startDespiteBusyWindowSystem(const std::function<bool()>& start,
                                  const std::function<bool()>& refusedByWindowSystem);
