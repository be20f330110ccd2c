// The library file (database.xml) through the streaming loader of a fresh library: read whole,
// then read again and stopped at a point the input's last byte chooses.
#include "FuzzSupport.h"
#include "library/database/ZUDatabase.h"

#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "database.xml");
    {
        ZUDatabase db;
        db.load(ZUString(path.c_str()), nullptr, nullptr);
    }
    if (size == 0) return 0;
    ZUDatabase stopped;
    stopped.startLoad(ZUString(path.c_str()));
    for (int i = 0; i < data[size - 1] * 8; i++)
        std::this_thread::yield();
    stopped.stopLoad();
    stopped.finishLoad(nullptr, nullptr);
    return 0;
}
