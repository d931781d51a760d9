// The recorder's platform: its Environment, its command line as UTF-8, and its chart.
#pragma once

#include "environment.h"

#include <memory>
#include <string>
#include <vector>

namespace recorder {

// The platform's environment; made once, at the start (it takes over the signals, or the
// console's Ctrl+C, and the locale).
std::unique_ptr<Environment> systemEnvironment();

// The command line without the program's name, as UTF-8.
std::vector<std::string> commandLine(int argc, char **argv);

// Whether this build draws charts, and the chart of a run as a PNG file (empty: written; else
// why not). plot_qt.cpp with Qt Charts, else plot_none.cpp.
bool canPlot();
std::string plotPng(const std::string &path, const PlotInput &input);

} // namespace recorder
