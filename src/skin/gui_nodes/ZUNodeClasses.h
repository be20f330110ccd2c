#pragma once
// Registers the node classes of this library with the node manager by skin tag. Start-up (and
// any test that builds a node manager with real classes) calls it before the manager exists;
// the browsers it makes show the lists of library (not owned), which outlives them.

class ZUDatabase;

void registerNodeClasses(ZUDatabase* library);
