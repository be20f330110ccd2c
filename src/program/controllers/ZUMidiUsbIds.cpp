/*
 * Reads the USB vendor and product ids of a sound card, first from the card's usbid text under the
 * proc root, then from the idVendor and idProduct files under the sys root. Each reader writes its
 * outputs only once both ids have parsed, so a failed first attempt leaves nothing behind for the
 * second.
 */
#include "program/controllers/ZUMidiUsbIds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
bool readHex(const std::filesystem::path& path, int& value) {
    std::ifstream in(path);
    std::string text;
    // Longer text is refused because %4x would quietly read just its first four digits; 0a1f gives
    // 2591.
    if (!(in >> text) || text.size() > 4) return false;
    unsigned v = 0;
    if (std::sscanf(text.c_str(), "%4x", &v) != 1) return false;
    value = int(v);
    return true;
}

bool fromProc(const std::string& procRoot, int card, int& vendorId, int& productId) {
    std::ifstream in(procRoot + "/asound/card" + std::to_string(card) + "/usbid");
    std::string text;
    unsigned v = 0, p = 0;
    char colon = 0;
    if (!(in >> text) || std::sscanf(text.c_str(), "%4x%c%4x", &v, &colon, &p) != 3 || colon != ':') return false;
    vendorId = int(v);
    productId = int(p);
    return true;
}

bool fromSys(const std::string& sysRoot, int card, int& vendorId, int& productId) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolves the links, since parent_path on the unresolved path would merely strip "device".
    // With ec a missing card is reported, not thrown.
    fs::path device = fs::canonical(sysRoot + "/class/sound/card" + std::to_string(card) + "/device", ec);
    if (ec) return false;
    // The card's device is the USB interface; the ids sit on the USB device above it.
    for (const fs::path& dir : {device, device.parent_path()}) {
        int v = 0, p = 0;
        if (readHex(dir / "idVendor", v) && readHex(dir / "idProduct", p)) {
            vendorId = v;
            productId = p;
            return true;
        }
    }
    return false;
}
}  // namespace

void readMidiUsbIds(const ZUMidiSystemRoots& roots, int card, int& vendorId, int& productId) {
    vendorId = 0;
    productId = 0;
    if (card < 0) return;
    if (!fromProc(roots.proc, card, vendorId, productId) && !fromSys(roots.sys, card, vendorId, productId)) {
        vendorId = 0;
        productId = 0;
    }
}
