// The iTunes library file (an XML property list).
#include "FuzzSupport.h"
#include "library/database/ZUiTunes.h"

// Hands the file's path to the library's constructor, then asks for the details of each index
// below getTotalLists(), so the count is tested against the lists.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const std::string path = dravik::fuzz::writeInput(data, size, "iTunes Music Library.xml");
    ZUiTunes library{ZUString(path.c_str())};
    ZUString name;
    int id = 0;
    for (int i = 0; i < library.getTotalLists(); ++i)
        library.getListDetails(i, &name, &id);
    return 0;
}
