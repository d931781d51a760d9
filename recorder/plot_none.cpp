// A build without Qt Charts draws no chart.
#include "platform.h"

namespace recorder {

bool canPlot() { return false; }

std::string plotPng(const std::string &, const PlotInput &) { return "ohne Qt Charts gebaut"; }

} // namespace recorder
