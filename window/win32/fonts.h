// The Win32 window's fonts at a DPI: the large texts' face, fitted to their controls, and the
// font Windows gives message boxes and dialogs.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace win32window {

// The first of the layout's display faces that Windows has at the size and in which every
// display's start text and widest text fit its control; else the nearest Windows finds to the
// first face.
HFONT createDisplayFont(int dpi);

// The message font at `dpi`; Windows' stock GUI font where the metrics cannot be had.
HFONT createWindowFont(int dpi);

// Deletes a font of the two above; the stock font stays.
void deleteFont(HFONT font);

} // namespace win32window
