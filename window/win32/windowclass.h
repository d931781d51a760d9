// The window's class name, which the program and the tools that look at its window from outside
// share; the controls' ids are layout.h's.
#pragma once

#define FREQUENZ_WINDOW_CLASS L"Frequenz"
