// Karaoke archives: the check for a graphics entry and the extraction.
#include "FuzzSupport.h"
#include "base/common/ZUZip.h"

#include <filesystem>

// Writes the input out as an archive, runs both checks on it, and extracts into a folder created
// before the call and removed after it, so that extracted files do not pile up between runs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "song.zip");
    const std::string out = dravik::fuzz::workFolder() + "/out";
    std::filesystem::create_directories(out);
    char cdgName[256] = "";
    doesZipContainsCdg(path.c_str());
    extractZipCdgFile(path.c_str(), out.c_str(), 1, cdgName);
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    return 0;
}
