#pragma once
// The video4linux capture devices present, read from sysfs: each capture node (index 0 of its
// device; further nodes carry metadata) with its name, its device node, and the ALSA capture
// card that belongs to the same device (a USB camera's or capture stick's sound interface, or
// the same PCI function), when there is one.

#include "media/capture/ZUFFmpegCapture.h"

#include <string>
#include <vector>

// sysRoot is "/sys" and devRoot "/dev" on a running system; a node missing under devRoot is
// not listed (it is being added or removed). Sorted by node number.
std::vector<ZUCaptureSourceDetails> findVideo4LinuxCards(const std::string& sysRoot, const std::string& devRoot);

// The discrete sizes and rates the device offers that fit the live picture, best first (the
// largest, then the fastest); empty when it cannot be asked.
std::vector<ZUCaptureModeDetails> queryVideo4LinuxModes(const std::string& devicePath, long largestPixels);
