// The window's class name and its controls' ids, which the program and the tools that look at
// its window from outside share.
#pragma once

#define FREQUENZ_WINDOW_CLASS L"Frequenz"

enum FrequenzControlId {
    kLabel1Id = 101,
    kText1Id = 102,
    kCheck1Id = 103,
    kText2Id = 104,
    kCommand1Id = 105,
    kOption1Id = 201, // Option1 to Option9: 201 to 209
};
