#pragma once
// Whole-file reading and writing for test fixtures.

#include <fstream>
#include <sstream>
#include <string>

namespace dravik::test {
inline void writeTextFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
}  // namespace dravik::test
