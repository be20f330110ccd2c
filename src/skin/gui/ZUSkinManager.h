#pragma once
// The catalogue of installed skins. Reads only the header of each skin description file (the
// root element and its supported aspect ratios), files every valid skin under "name label" (or
// the name alone without a label) and answers which skin and which skin image suit a display.
// Loading the chosen skin into nodes is the node manager's work.
//
// Thread: main thread only (preferences and skin loading); no lock.

#include "base/common/ZUString.h"

#include <map>
#include <string>
#include <vector>

class wxComboBox;

struct TSkinImage {
    ZUString name;  // relative to the description file's folder
    int resolutionX = 0;
    int resolutionY = 0;
};

struct TSkinAspectRatio {
    ZUString name;
    float aspectRatio = 0;  // width / height
    std::vector<TSkinImage> images;
};

struct TSkinDetails {
    static constexpr int kNameSize = 256;
    static constexpr int kPathSize = 2048;
    char name[kNameSize] = {};
    char xmlPath[kPathSize] = {};
    int screenWidth = -1;
    int screenHeight = -1;
    std::vector<TSkinAspectRatio> aspectRatios;
};

class ZUSkinManager {
public:
    // Size of the key buffers the functions below write: a name, a space and a label.
    static constexpr int kKeySize = 2 * TSkinDetails::kNameSize;
    // The only skin description version this program reads.
    static constexpr int kTargetVersion = 3;
    // An aspect ratio below 1 in a file stands for this one.
    static constexpr float kDefaultAspectRatio = 1.6f;
    // Label of the skins in the user's own folder.
    static constexpr const char* kUserLabel = "[u]";

    ZUSkinManager() = default;

    int getTotalSkins() const { return static_cast<int>(skins.size()); }

    // Catalogues every "*.xml" of the folder; a skin replaces an earlier one with the same key.
    void addSkinsFromFolder(const ZUString& folder, const char* label);
    // The folders of skins that come with the program (resources/skins, skins-zola and
    // skins-brelt) and the user's "Skins" folder in the data folder, labelled "[u]".
    void addInstalledSkins(const ZUString& resourcesFolder, const ZUString& dataFolder);

    // Reads the header into details and the key (kKeySize bytes) into key. False for null
    // arguments, a file that is no "skin" document of the target version or, with
    // withAspectRatios, a skin without an aspect ratio that has an image.
    bool processXmlFile(const char* path, const char* label, TSkinDetails* details, char* key, bool withAspectRatios);

    // Outputs that are given are cleared, then filled when the key exists (1); else 0.
    // xmlPath takes TSkinDetails::kPathSize bytes, name kNameSize.
    int getSkinDetails(const char* key, char* xmlPath, char* name, int* screenWidth, int* screenHeight) const;
    // The first skin (in key order) whose file name without folder and extension is pattern,
    // else the first whose path contains it; 1 when found.
    int getSkinFromPartialFilename(const char* pattern, char* key) const;
    // The skin named name (ignoring case) when there is one; else the largest skin that fits
    // the display. 1 when found.
    int getBestSkinForResolution(const char* name, int displayWidth, int displayHeight, char* key) const;
    // The description file and the skin image that suit a window: the aspect ratio nearest the
    // window's (within 1.0), then its widest image not wider than the window. False when the key
    // is unknown or no aspect ratio or image fits.
    bool getBestSkinDetailsForResolution(const char* key, int windowWidth, int windowHeight, ZUString& xmlPath,
                                         ZUString& imagePath, int& imageWidth, int& imageHeight) const;

    void addSkinsToComboBox(wxComboBox* box, int clearFirst) const;

    const std::map<std::string, TSkinDetails>& getSkins() const { return skins; }

private:
    std::map<std::string, TSkinDetails> skins;
};
