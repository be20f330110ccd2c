#pragma once
// For the benchmarks that draw: a toolkit application with one small GL window whose context
// is current on the calling thread, GLEW loaded. Call once, first thing in main.

namespace bench {

bool startGL(const char* programName);

}  // namespace bench
