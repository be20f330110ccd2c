// A language file, loaded and checked.
#include "FuzzSupport.h"
#include "base/language/ZULanguage.h"

// Puts one file through both LoadLanguage and CheckLanguageFile; the check runs whatever came of
// the load, since no result is looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "fuzz.xml");
    LoadLanguage(ZUString(path.c_str()));
    CheckLanguageFile(ZUString(path.c_str()), 0);
    return 0;
}
