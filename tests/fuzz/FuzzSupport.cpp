#include "FuzzSupport.h"

#include "base/common/ZUDamagedCopy.h"
#include "base/common/ZULogging.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dravik::fuzz {

namespace {
struct Folder {
    std::string path;
    Folder() {
        const char* base = std::getenv("DRAVIK_TEST_TMP");
        path = std::string(base && *base ? base : "/tmp") + "/dravik-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
}  // namespace

const std::string& workFolder() {
    static Folder folder;
    return folder.path;
}

std::string writeInput(const uint8_t* data, size_t size, const std::string& name) {
    std::string path = workFolder() + "/" + name;
    // A reader keeps a copy of a file it could not read: the last input's copies go, or every
    // run would compare the input with them and soon keep no more. (By name: a directory
    // iterator's shared state would make this program export a shared-pointer helper that the
    // script engine's library then calls, unchecked by the sanitizers' type checks.)
    for (int n = 1; n <= kMaxDamagedCopies; n++) {
        std::string copy = path + ".damaged";
        if (n > 1) copy.append("-").append(std::to_string(n));
        std::remove(copy.c_str());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void silenceLog() {
    static FILE* sink = std::fopen("/dev/null", "w");
    ZULogging::getInstance()->setOutputFile(sink);
}

}  // namespace dravik::fuzz
