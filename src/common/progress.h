// How a lower layer tells what a long computation is doing, for a front end
// that may show it: the stage by name, and how much of it is done (0 to 1),
// or a negative number where that is not known. An empty function hears
// nothing.
#pragma once

#include <functional>
#include <string_view>

using Progress = std::function<void(std::string_view stage, double done)>;
