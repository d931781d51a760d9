// Opens COM1 through the TORMA binding with its default failure handler; the exit status and
// stderr tell the test what happened.
#include "tormaline.h"

#include <cstdio>

int main()
{
    TormaLine line;
    const int opened = line.OPENCOM("COM1:9600,N,8,1");
    line.CLOSECOM();
    std::printf("opened %d\n", opened);
    return 0;
}
