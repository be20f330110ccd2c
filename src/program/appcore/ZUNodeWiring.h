#pragma once
// Stores the handler functions into the standard nodes' slots, gives each node its fixed
// parameter, the controls their ranges, initial positions and modes, and every node its
// caption and hint. Every skin drives the same handlers because the wiring is done on the
// fixed node table, not on the loaded skin. Main thread, at start-up, in this order with
// the other start-up steps between them.

class ZUDrawNode;
class ZUList;

// A few global nodes, before anything else.
void wireGlobalNodesFirst();
// One deck's nodes, first pass (deck 0 completely, then deck 1).
void wireDeckNodesFirstPass(int deck);
// The remaining global nodes.
void wireGlobalNodesRest();
// Captions and hints of every standard node from the language tables.
void setNodeCaptionsAndHints();
// The list and browser nodes.
void wireListAndBrowserNodes();
// The library's buttons, search box, track tables and browser (ZUNodeWiringLists.cpp).
void wireListNodes();
// What the list handlers call up for (ZUHandlerLinks): the iTunes import dialog for a list, and
// the karaoke singers' rebuild from the side list (any thread: done on the main thread).
void importFromITunes(ZUList* list);
void refreshKaraokeSingers();
// The learn button's handler: the program's shortcuts' learn mode (main thread, or the tick
// when a controller presses it).
void FLearnKeysMidi(int value, int param, int deck, ZUDrawNode* node);
// One deck's pads, labels, lists, waveform displays and effect units, second pass.
void wireDeckControlsSecondPass(int deck);
// The remaining global controls, second pass.
void wireGlobalControlsSecondPass();
