// Logic by its name, yet it would show a box itself.
#include "platform/Messages.h"

void Probe() {}
