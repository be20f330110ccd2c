#pragma once
// What the fuzz targets share: the log silenced, and the input written to a file of this
// process (most loaders read paths), in a private folder removed at exit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravik::fuzz {

// The private folder, made on first use (below $DRAVIK_TEST_TMP, else /tmp).
const std::string& workFolder();
// Writes the bytes to name inside the work folder and returns the full path.
std::string writeInput(const uint8_t* data, size_t size, const std::string& name);
// Sends the program's log lines nowhere: a fuzz run logs every refused input.
void silenceLog();

}  // namespace dravik::fuzz
