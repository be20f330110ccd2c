#include "app/ZUTick.h"

void updatingGUICallback(float) {}
void Afis_TIME(int) {}
