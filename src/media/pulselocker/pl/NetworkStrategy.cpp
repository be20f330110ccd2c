/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "media/pulselocker/pl/NetworkStrategy.h"

namespace pl {
NetworkStrategy::~NetworkStrategy() = default;
}  // namespace pl
