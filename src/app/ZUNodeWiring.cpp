/*
 * Defines the wiring passes with empty bodies, so calling them changes nothing.
 */
#include "app/ZUNodeWiring.h"

void wireGlobalNodesFirst() {}
void wireDeckNodesFirstPass(int) {}
void wireGlobalNodesRest() {}
void setNodeCaptionsAndHints() {}
void wireListAndBrowserNodes() {}
void wireDeckControlsSecondPass(int) {}
void wireGlobalControlsSecondPass() {}
