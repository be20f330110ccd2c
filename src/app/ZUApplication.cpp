/*
 * Keeps the process-wide objects and flags in function-local statics, built on first use.
 */
#include "app/ZUApplication.h"

ZUAppObjects& appObjects() {
    static ZUAppObjects objects;
    return objects;
}

ZUAppFlags& appFlags() {
    static ZUAppFlags flags;
    return flags;
}
