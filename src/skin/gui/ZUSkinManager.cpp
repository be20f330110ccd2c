/*
 * Scans skin folders for description files and keeps the header data of each accepted one in a map
 * that answers the lookups. addInstalledSkins feeds addSkinsFromFolder, which runs processXmlFile
 * on each candidate and moves the result into the map under the key written for it. The lookups
 * read that map and no files, so the folders have to be added before a skin can be found. Choosing
 * takes two steps: a lookup by name, file name or display size yields a key, and
 * getBestSkinDetailsForResolution turns a key and a window size into an image path.
 */
#include "skin/gui/ZUSkinManager.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"

#include <wx/combobox.h>

#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Text longer than size - 1 bytes is cut and still ends in a zero; null gives an empty string.
void copyText(char* out, int size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

std::string utf8(const ZUString& s) {
    return s.toStdString();
}

// Image names come from the file and become paths: they must stay inside the skin's folder.
bool isSafeImageName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    // Whole parts between slashes are compared: "a/../b" fails at its second part, while
    // "a..b/c.png" passes. After the last part start is size() + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// The images of one "aspectratio_supported" element, in file order.
std::vector<TSkinImage> readImages(xmlNode* ratioNode) {
    std::vector<TSkinImage> images;
    for (xmlNode* n = ratioNode->children; n; n = n->next) {
        // libxml2 also lists the white space between elements as child nodes, hence the test of
        // the type.
        if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "image") != 0) continue;
        TSkinImage image;
        image.name = decodeStrNode2(n, "name");
        image.resolutionX = decodeIntNode(n, "resolutionx");
        image.resolutionY = decodeIntNode(n, "resolutiony");
        ZULOG("    image name='%s' resolutionx='%d' resolutiony='%d'", utf8(image.name).c_str(), image.resolutionX,
              image.resolutionY);
        // A refused image still appears in the log line above, but not in the count below.
        if (isSafeImageName(utf8(image.name))) images.push_back(image);
    }
    ZULOG("    found %d images", static_cast<int>(images.size()));
    return images;
}

bool isElement(xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

void readAspectRatios(xmlNode* root, std::vector<TSkinAspectRatio>& out) {
    for (xmlNode* group = root->children; group; group = group->next) {
        if (!isElement(group, "aspectratios_supported")) continue;
        for (xmlNode* n = group->children; n; n = n->next) {
            if (!isElement(n, "aspectratio_supported")) continue;
            TSkinAspectRatio ratio;
            ratio.name = decodeStrNode2(n, "name");
            ratio.aspectRatio = decodeFloatNode(n, "aspectratio");
            // A ratio of 0.75 becomes 1.6; it is not inverted.
            if (ratio.aspectRatio < 1.0f) ratio.aspectRatio = ZUSkinManager::kDefaultAspectRatio;
            ZULOG("  aspectratio name='%s' aspectratio='%.3f'", utf8(ratio.name).c_str(), ratio.aspectRatio);
            ratio.images = readImages(n);
            // Ratios without a usable image are dropped here, so processXmlFile can take a
            // non-empty list as proof that the skin has an image.
            if (!ratio.images.empty()) out.push_back(std::move(ratio));
        }
    }
}

// The file name without folder and extension.
std::string bareName(const char* path) {
    std::string name = path;
    // The folder goes first, so that a dot in a folder name is not taken for the extension:
    // "/a.b/dark.v2.xml" gives "dark.v2.xml", then "dark.v2".
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}
}  // namespace

void ZUSkinManager::addSkinsFromFolder(const ZUString& folder, const char* label) {
    void* handle = nullptr;
    ZUString entry;
    bool isDir = false;
    if (!findFirst(folder, "*.xml", &handle, &entry, &isDir)) return;
    do {
        // In a do-while loop continue jumps to the condition, so findNext still moves on to the
        // next entry.
        if (isDir || !entry.endsWith(".xml")) continue;
        ZUString path = folder;
        path.appendSeparatorIfNeeded();
        path += entry;
        TSkinDetails details;
        char key[kKeySize];
        // The key is read only after success, because the early failures return before anything is
        // written to it.
        if (processXmlFile(utf8(path).c_str(), label, &details, key, true)) skins[key] = std::move(details);
    } while (findNext(handle, &entry, &isDir));
    findClose(handle);
}

void ZUSkinManager::addInstalledSkins(const ZUString& resourcesFolder, const ZUString& dataFolder) {
    // The order counts: these folders share the unlabelled keys, so a skin in a later one replaces
    // its namesake from an earlier one.
    for (const char* sub : {"skins", "skins-zola", "skins-brelt"}) {
        ZUString folder = resourcesFolder;
        folder.appendSeparatorIfNeeded();
        addSkinsFromFolder(folder + sub, nullptr);
    }
    ZUString user = dataFolder;
    user.appendSeparatorIfNeeded();
    // With the label a user's "Dark" is filed as "Dark [u]" and stands beside the program's "Dark"
    // instead of replacing it.
    addSkinsFromFolder(user + "Skins", kUserLabel);
}

bool ZUSkinManager::processXmlFile(const char* path, const char* label, TSkinDetails* details, char* key,
                                   bool withAspectRatios) {
    if (!path || !details || !key) return false;
    details->name[0] = 0;
    details->xmlPath[0] = 0;
    details->screenWidth = details->screenHeight = 0;
    details->aspectRatios.clear();

    xmlDoc* doc = nullptr;
    xmlNode* root = nullptr;
    if (!openXMLFile(path, "skin", &doc, &root, 0, 0)) return false;
    // From here on the document is open, so each way out has to close it.
    if (decodeIntNode(root, "targetversion") != kTargetVersion) {
        closeXMLFile(doc);
        return false;
    }
    copyText(details->xmlPath, TSkinDetails::kPathSize, path);
    details->screenWidth = decodeIntNode(root, "screenwidth");
    details->screenHeight = decodeIntNode(root, "screenheight");
    copyText(details->name, TSkinDetails::kNameSize, utf8(decodeStrNode2(root, "skinname")).c_str());
    // An empty label counts as none, which keeps a trailing space out of the key.
    if (label && *label)
        std::snprintf(key, kKeySize, "%s %s", details->name, label);
    else
        copyText(key, kKeySize, details->name);
    ZULOG("found xml skin name='%s', w=%d, h=%d, filename='%s', key='%s'", details->name, details->screenWidth,
          details->screenHeight, path, key);

    if (withAspectRatios) readAspectRatios(root, details->aspectRatios);
    closeXMLFile(doc);
    ZULOG("  found %d aspectratios", static_cast<int>(details->aspectRatios.size()));
    // Without withAspectRatios the list stays empty and that is no failure. When a skin is refused
    // here, details and key have already been filled.
    return !withAspectRatios || !details->aspectRatios.empty();
}

int ZUSkinManager::getSkinDetails(const char* key, char* xmlPath, char* name, int* screenWidth,
                                  int* screenHeight) const {
    if (xmlPath) xmlPath[0] = 0;
    if (name) name[0] = 0;
    if (screenWidth) *screenWidth = 0;
    if (screenHeight) *screenHeight = 0;
    // The map's key type is std::string, which must not be built from a null pointer, so a null
    // key is treated as not found.
    auto it = key ? skins.find(key) : skins.end();
    if (it == skins.end()) return 0;
    if (xmlPath) copyText(xmlPath, TSkinDetails::kPathSize, it->second.xmlPath);
    if (name) copyText(name, TSkinDetails::kNameSize, it->second.name);
    if (screenWidth) *screenWidth = it->second.screenWidth;
    if (screenHeight) *screenHeight = it->second.screenHeight;
    return 1;
}

int ZUSkinManager::getSkinFromPartialFilename(const char* pattern, char* key) const {
    if (!key) return 0;
    key[0] = 0;
    if (!pattern) return 0;
    // The exact file name is tried on all skins before any partial match: "dark" prefers
    // "/skins/dark.xml" to "/skins/a-dark/x.xml", whatever their key order.
    for (const auto& [k, d] : skins) {
        if (bareName(d.xmlPath) == pattern) {
            copyText(key, kKeySize, k.c_str());
            return 1;
        }
    }
    for (const auto& [k, d] : skins) {
        if (std::strstr(d.xmlPath, pattern)) {
            copyText(key, kKeySize, k.c_str());
            return 1;
        }
    }
    return 0;
}

int ZUSkinManager::getBestSkinForResolution(const char* name, int displayWidth, int displayHeight, char* key) const {
    if (!key) return 0;
    if (name && *name) {
        for (const auto& [k, d] : skins) {
            // This compares the skin's name, not its key, and ignores the display size. Of "Dark"
            // and "Dark [u]" the unlabelled one is found first, as it sorts first.
            if (strcasecmp(d.name, name) == 0) {
                copyText(key, kKeySize, k.c_str());
                return 1;
            }
        }
    }
    const std::string* best = nullptr;
    long bestArea = 0;
    for (const auto& [k, d] : skins) {
        // A skin exactly as large as the display fits. On 1920 x 1080, a 2560 x 1440 skin is
        // passed over and a 1920 x 1080 one (area 2073600) beats 1280 x 800 (1024000).
        if (d.screenWidth > displayWidth || d.screenHeight > displayHeight) continue;
        long area = static_cast<long>(d.screenWidth) * d.screenHeight;
        // The strict comparison keeps the first skin in key order when areas are equal.
        if (d.screenWidth > 0 && d.screenHeight > 0 && area > bestArea) {
            bestArea = area;
            best = &k;
        }
    }
    if (!best) return 0;
    copyText(key, kKeySize, best->c_str());
    return 1;
}

bool ZUSkinManager::getBestSkinDetailsForResolution(const char* key, int windowWidth, int windowHeight,
                                                    ZUString& xmlPath, ZUString& imagePath, int& imageWidth,
                                                    int& imageHeight) const {
    auto it = key ? skins.find(key) : skins.end();
    // Refusing sizes of zero or less also keeps the division below from dividing by zero.
    if (it == skins.end() || windowWidth <= 0 || windowHeight <= 0) return false;
    const TSkinDetails& d = it->second;
    float r = static_cast<float>(windowWidth) / static_cast<float>(windowHeight);

    const TSkinAspectRatio* ratio = nullptr;
    // Starting at 1.0 with a strict comparison makes this the limit as well. A 1920 x 1080 window
    // has r = 1.778, so 1.6 (off by 0.178) wins over 1.333 (off by 0.444).
    float bestDiff = 1.0f;
    for (const TSkinAspectRatio& candidate : d.aspectRatios) {
        ZULOG("    aspectratio=%.3f", candidate.aspectRatio);
        float diff = std::fabs(r - candidate.aspectRatio);
        if (diff < bestDiff) {
            bestDiff = diff;
            ratio = &candidate;
        }
    }
    const TSkinImage* image = nullptr;
    if (ratio) {
        for (const TSkinImage& candidate : ratio->images) {
            ZULOG("    image w=%d h=%d", candidate.resolutionX, candidate.resolutionY);
            // Only the width is compared: a window 1500 wide takes 1280 out of 1024, 1280 and
            // 1920. If all images of the chosen ratio are too wide, no other ratio is tried.
            if (candidate.resolutionX > 0 && candidate.resolutionX <= windowWidth &&
                (!image || candidate.resolutionX > image->resolutionX))
                image = &candidate;
        }
    }
    // No image that fits: the caller must not load the bare folder as an image.
    if (!image) return false;

    // The outputs are written only from here on, so a false return leaves the caller's values as
    // they were.
    xmlPath = d.xmlPath;
    imagePath = ZUString(d.xmlPath).getPath();
    imagePath.appendSeparatorIfNeeded();
    imagePath += image->name;
    imageWidth = image->resolutionX;
    imageHeight = image->resolutionY;
    ZULOG("best skin/aspect-ratio/resolution we found: '%s' / %.3f / %d x %d (image:'%s')", key, ratio->aspectRatio,
          imageWidth, imageHeight, utf8(image->name).c_str());
    ZULOG("xml='%s', img='%s'", d.xmlPath, utf8(imagePath).c_str());
    return true;
}

void ZUSkinManager::addSkinsToComboBox(wxComboBox* box, int clearFirst) const {
    if (!box) return;
    if (clearFirst) box->Clear();
    // The items are the map's keys, not the bare skin names, so labelled skins can be told apart.
    for (const auto& entry : skins)
        box->Append(wxString::FromUTF8(entry.first.c_str()));
}
