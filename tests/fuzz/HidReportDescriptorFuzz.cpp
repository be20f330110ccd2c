// HID report descriptors as sysfs gives them: the input is the descriptor.
#include "FuzzSupport.h"
#include "program/controllers/ZUHidBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dravik::fuzz::silenceLog();
    const int length = hidOutputReportLength(data, size);
    // At most the longest report hidraw passes on, with its report id byte.
    if (length > (1 << 17) + 1) __builtin_trap();
    return 0;
}
