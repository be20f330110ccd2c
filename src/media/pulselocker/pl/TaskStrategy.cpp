/*
 * Defines the task interface's virtual destructor out of line.
 */
#include "media/pulselocker/pl/TaskStrategy.h"

namespace pl {
TaskStrategy::~TaskStrategy() = default;
}  // namespace pl
