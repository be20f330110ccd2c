#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <string>

namespace dravik::test {
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
}  // namespace dravik::test
