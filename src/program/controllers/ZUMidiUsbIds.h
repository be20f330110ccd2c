#pragma once
// USB vendor and product ids of a sound card, from procfs ("cardN/usbid") or sysfs
// (the idVendor and idProduct files of the card's USB device).

#include <string>

// Both 0 when the card has no readable USB ids.
void readMidiUsbIds(int card, int& vendorId, int& productId);
// The roots looked under ("/proc" and "/sys" by default); tests point them at a fake tree.
void setMidiSystemRoots(const std::string& procRoot, const std::string& sysRoot);
