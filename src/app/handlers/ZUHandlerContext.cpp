/*
 * Hands every caller the same context, constructed on the first call.
 */
#include "app/handlers/ZUHandlerContext.h"

ZUHandlerContext& handlerContext() {
    static ZUHandlerContext context;
    return context;
}
