// The library file (database.xml) through the streaming loader of a fresh library.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "database.xml");
    ZUDatabase db;
    db.load(ZUString(path.c_str()), nullptr, nullptr);
    return 0;
}
