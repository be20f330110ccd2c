#pragma once
// The engine's state by name, as scripts read it with getValue: one function, a fixed
// vocabulary of names, and an answer that is an integer, a real or a text. Reads nodes and
// decks through the controller host; runs on the calling script's thread.

class ZUControllerHost;

enum TZUEngineValueKind { kEngineValueUnknown = 0, kEngineValueInt = 1, kEngineValueReal = 2, kEngineValueText = 3 };

constexpr int kEngineValueTextBytes = 1024;

// textResult holds kEngineValueTextBytes bytes. Per-deck names need deck 0 or 1, node names
// deck -1..1; anything else gives kind 0.
void GetEngineValue(ZUControllerHost& host, const char* name, int deck, int& integerResult, double& realResult,
                    char* textResult, int& kind, int scrollSize);
