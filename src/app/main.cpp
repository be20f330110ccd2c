// Process entry. The application object and its start-up grow here as the
// subsystems land; for now the program brings up the foundation and reports.

#include "common/ZUGlobalTaskDispatch.h"
#include "common/ZULogging.h"
#include "common/ZUThread.h"

#include <cstdio>

int main(int argc, char** argv) {
    setThreadName("mainThread");
    ZULOG("dravik starting with %d logical cores", getTotalLogicalCores());
    ZUGlobalTaskDispatch& dispatch = ZUGlobalTaskDispatch::getInstance();
    dispatch.syncQueueMainThread();
    dispatch.syncQueueGUIThread();
    dispatch.stopService(true);
    std::fprintf(stderr, "dravik: the user interface is not built yet; the foundation runtime started and stopped.\n");
    return 0;
}
