#include "program/controllers/ZUMidiUsbIds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
std::string procRoot = "/proc";
std::string sysRoot = "/sys";

bool readHex(const std::filesystem::path& path, int& value) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.size() > 4) return false;
    unsigned v = 0;
    if (std::sscanf(text.c_str(), "%4x", &v) != 1) return false;
    value = int(v);
    return true;
}

bool fromProc(int card, int& vendorId, int& productId) {
    std::ifstream in(procRoot + "/asound/card" + std::to_string(card) + "/usbid");
    std::string text;
    unsigned v = 0, p = 0;
    char colon = 0;
    if (!(in >> text) || std::sscanf(text.c_str(), "%4x%c%4x", &v, &colon, &p) != 3 || colon != ':') return false;
    vendorId = int(v);
    productId = int(p);
    return true;
}

bool fromSys(int card, int& vendorId, int& productId) {
    namespace fs = std::filesystem;
    std::error_code ec;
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

void readMidiUsbIds(int card, int& vendorId, int& productId) {
    vendorId = 0;
    productId = 0;
    if (card < 0) return;
    if (!fromProc(card, vendorId, productId) && !fromSys(card, vendorId, productId)) {
        vendorId = 0;
        productId = 0;
    }
}

void setMidiSystemRoots(const std::string& proc, const std::string& sys) {
    procRoot = proc;
    sysRoot = sys;
}
