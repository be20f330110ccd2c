#include "program/handlers/ZUHandlerContext.h"

ZUHandlerContext::ZUHandlerContext() {
    static ZUEngineObjects none;
    engine = &none;
}

ZUHandlerContext& handlerContext() {
    static ZUHandlerContext context;
    return context;
}
