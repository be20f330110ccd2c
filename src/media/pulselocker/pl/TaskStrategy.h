#pragma once
// What the streaming client library asks of the program's task threads: a task run at
// once on the caller's thread, in the background, after a delay or at a time point, and
// a task repeated at an interval for as long as it returns true.

#include "media/pulselocker/pl/Time.h"

#include <functional>

namespace pl {
class TaskStrategy {
public:
    using Task = std::function<void()>;
    using IntervalTask = std::function<bool()>;

    virtual ~TaskStrategy();

    virtual void inForeground(Task task) = 0;
    virtual void inBackground(Task task) = 0;
    virtual void setTimeout(Task task, Duration delay) = 0;
    virtual void setTimeout(Task task, TimePoint when) = 0;
    virtual void setInterval(IntervalTask task, Duration interval) = 0;
};
}  // namespace pl
