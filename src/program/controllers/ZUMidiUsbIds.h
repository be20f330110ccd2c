#pragma once
// USB vendor and product ids of a sound card, from procfs ("cardN/usbid") or sysfs
// (the idVendor and idProduct files of the card's USB device).

#include <string>

// Where the ids are looked for; tests point both at a fake tree.
struct ZUMidiSystemRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
};

// Both 0 when the card has no readable USB ids.
void readMidiUsbIds(const ZUMidiSystemRoots& roots, int card, int& vendorId, int& productId);
