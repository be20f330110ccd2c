#pragma once
// The node classes of this library by skin tag, the table the program's node manager (and any
// test that builds one with real classes) is made over. The browsers it makes show the lists of
// library (not owned), which outlives them.

#include "skin/gui/ZUNodeManager.h"

class ZUDatabase;

ZUNodeClasses makeNodeClasses(ZUDatabase* library);
