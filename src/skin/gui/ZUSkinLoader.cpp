// Skin loading: the skin description file and its image become the node tree.
//
// Everything that can fail (decoding the image, parsing the file) happens before the tree or
// the image is touched, so a skin that does not load leaves the previous one whole. The new
// tree is then built beside the drawn one with the skin lock free, and the tree and the image
// change together in a short swap under the exclusive lock, which the render pass and the tick
// hold shared: neither waits for a load, and a load keeps them out only for the swap.

#include "base/common/CZUParameterList.h"
#include "base/common/ZULogging.h"
#include "base/common/ZUXml.h"
#include "drawing/gl/ZUTexture.h"
#include "skin/gui/ZUImageRawData.h"
#include "skin/gui/ZUNodeHint.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUSkinScript.h"

#include <sys/stat.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

namespace {

constexpr int kDefaultSkinWidth = 800;
constexpr int kDefaultSkinHeight = 600;
constexpr int kMinSkinSide = 10;
constexpr float kAspectRatioTolerance = 0.05f;
// Longer element or action names cannot be a tag or an action; such elements are skipped.
constexpr size_t kMaxNameBytes = 127;
constexpr size_t kMaxScriptBytes = 65535;
constexpr const char* kRetinaSuffix = "-x2.png";

bool fileExists(const char* path) {
    struct stat info {};
    return path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The image's path and name without extension followed by the retina suffix.
std::string retinaVariant(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    std::string stem =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    return stem + kRetinaSuffix;
}

// Appends a whole function, or nothing when the script would grow past its limit.
void appendScript(std::string& script, const std::string& piece) {
    if (script.size() + piece.size() > kMaxScriptBytes) {
        ZULOG("error: skin script longer than %d bytes, a function is left out", static_cast<int>(kMaxScriptBytes));
        return;
    }
    script += piece;
}

void appendFunction(std::string& script, const std::string& signature, const std::string& body) {
    appendScript(script, "\nfunction " + signature + "\n{\n  " + body + "\n}\n");
}

std::string attribute(xmlNode* node, const char* name, bool& found) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    found = value != nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

int tagIndex(const char* elementName) {
    for (int tag = 0; tag < ACTION_TAG_COUNT; ++tag)
        if (std::strcmp(CACTIONTYPES_TAGNAMES[tag], elementName) == 0) return tag;
    return kTagNone;
}

struct ScriptEvent {
    const char* attribute;
    const char* suffix;
};
constexpr ScriptEvent kScriptEvents[] = {
    {"onmousedown", "_onmousedown(xx,yy,button,value)"},
    {"onmouseup", "_onmouseup(xx,yy,button,value)"},
    {"oncellclick", "_oncellclick(xx,yy,button,value)"},
};

struct RootFunction {
    const char* attribute;
    const char* signature;
};
constexpr RootFunction kRootFunctions[] = {
    {"onnotificationreceived", "notificationReceived(uniqueId,name,deck,param1,param2,param3)"},
    {"oninit", "skinInit(uniqueId)"},
    {"ondeinit", "skinDeinit(uniqueId)"},
    {"ontimertick", "timerTick(uniqueId)"},
};

void callScriptFunction(ZUDrawNode* node, const char* suffix, int a, int b, int c) {
    if (!node) return;
    std::string name = node->name.toStdString() + suffix;
    callSkinCallbackFunction(name.c_str(), a, b, c);
}

bool decodeImage(const char* path, ZUSkinImage& image) {
    if (!fileExists(path)) {
        ZULOG("error: loadMainTexture: file does not exist '%s'", path ? path : "");
        return false;
    }
    if (!getImageRawData(path, false, false, image.frames, image.frameCount, image.hasAlpha, image.width, image.height,
                         ZUTexture::isReverseRBNeededForDefaultDevice()) ||
        image.width <= 0 || image.height <= 0) {
        image.release();
        return false;
    }
    ZULOG("image read w=%d, h=%d, hasAlpha=%d", image.width, image.height, image.hasAlpha ? 1 : 0);
    return true;
}

}  // namespace

void ZUSkinImage::release() {
    if (frames) {
        for (int i = 0; i < frameCount; ++i)
            delete[] frames[i];
        delete[] frames;
    }
    frames = nullptr;
    frameCount = 0;
    hasAlpha = false;
    width = height = 0;
}

void ZUNodeManager::FScriptOnMouseDown(int, int, int, ZUDrawNode* node) {
    callScriptFunction(node, "_onmousedown", -1, -1, -1);
}

void ZUNodeManager::FScriptOnMouseUp(int, int, int, ZUDrawNode* node) {
    callScriptFunction(node, "_onmouseup", -1, -1, -1);
}

void ZUNodeManager::FScriptOnCellClick(int row, int, int column, ZUDrawNode* node) {
    callScriptFunction(node, "_oncellclick", column, row, -1);
}

void ZUNodeManager::installSkinImage(ZUSkinImage& image) {
    previousFrameCount = skinImage.frameCount;
    std::swap(skinImage, image);
    ratioHorizontal = 1.0f;
    ratioVertical = 1.0f;
    texturesStale = true;
}

bool ZUNodeManager::loadMainTexture(const char* imageFile) {
    ZUSkinImage image;
    if (!decodeImage(imageFile, image)) return false;
    {
        ExclusiveHold lock(this);
        installSkinImage(image);
    }
    image.release();
    return true;
}

// The new skin's tree, built while the skin lock is free: nothing in it is reachable from what
// is drawn until swapInSkin hangs it under the root, so the drawing and the tick go on meanwhile.
struct ZUNodeManager::SkinBuild {
    // A standard node may be drawn in the old skin until the swap: a stand-in keeps its place
    // among its siblings, and the children the skin gives it, until then. Its attributes are
    // read here where its class can (read), so that the swap only assigns them.
    struct Placement {
        ZUDrawNode* node;
        ZUDrawNode* standIn;
        std::unique_ptr<ZUNodeAttributes> read;
        std::unique_ptr<CZUParameterList> attributes;
    };

    SkinBuild(ZUNodeManager* manager, float scale) : top(manager, nullptr, scale, -1, -1, -1), scale(scale) {}
    ~SkinBuild() {
        for (Placement& placement : placements)
            delete placement.standIn;
    }
    SkinBuild(const SkinBuild&) = delete;
    SkinBuild& operator=(const SkinBuild&) = delete;

    // The standard node a stand-in holds the place of; null for any other node.
    ZUDrawNode* standardNodeOf(const ZUDrawNode* at) const {
        auto found = standIns.find(at);
        return found == standIns.end() ? nullptr : found->second;
    }
    bool isSelfOrAncestor(const ZUDrawNode* node, const ZUDrawNode* of) const {
        for (const ZUDrawNode* at = of; at; at = at->parent)
            if (at == node || standardNodeOf(at) == node) return true;
        return false;
    }

    // Stands for the root: the skin's top-level nodes.
    ZUDrawNode top;
    std::vector<Placement> placements;
    std::unordered_map<const ZUDrawNode*, ZUDrawNode*> standIns;
    std::vector<ZUDrawNode*> customNodes;
    int lastCustomId = -1;
    float scale;
    ZUSkinLayout layout;
    // A window with an action places the root over the whole skin.
    bool placesRoot = false;
    std::string script;
};

bool ZUNodeManager::loadSkin(const char* skinFile, const char* imageFile, int displayWidth, int displayHeight) {
    std::string imagePath = imageFile ? imageFile : "";
    bool retina = false;
    if (retinaDisplay && fileExists(retinaVariant(imagePath).c_str())) {
        imagePath = retinaVariant(imagePath);
        retina = true;
        ZULOG("using RETINA version of the skin");
    }
    ZUSkinImage image;
    if (!decodeImage(imagePath.c_str(), image)) {
        ZULOG("error: can not load png file");
        return false;
    }

    ZULOG("loading skin '%s'", skinFile ? skinFile : "");
    xmlDoc* doc = skinFile ? readXMLFile(skinFile) : nullptr;
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    const char* failure = !doc    ? "XML not parsed successfully"
                          : !root ? "XML is empty"
                          : xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("skin")) != 0
                              ? "XML root node is NOT 'skin'"
                              : nullptr;
    if (failure) {
        ZULOG("%s", failure);
        closeXMLFile(doc);
        image.release();
        return false;
    }

    SkinBuild build(this, retina ? 2.0f : 1.0f);
    {
        BuildScope scope;
        buildSkin(root, displayWidth, displayHeight, build);
    }
    closeXMLFile(doc);

    std::vector<ZUDrawNode*> oldNodes;
    {
        ExclusiveHold lock(this);
        installSkinImage(image);
        oldNodes = swapInSkin(build);
    }
    // The old image, and the old skin's nodes, out of the tree, the routing and the update list:
    // nothing else reaches them any more.
    image.release();
    for (ZUDrawNode* node : oldNodes)
        node->reparent(nullptr);
    for (ZUDrawNode* node : oldNodes)
        delete node;

    // The script runs outside the lock: it may reach nodes and anything that takes the lock.
    initSkinScript(skinScriptText.c_str());
    callSkinInitFunction();
    return true;
}

void ZUNodeManager::buildSkin(xmlNode* root, int displayWidth, int displayHeight, SkinBuild& build) {
    int width = decodeIntNode(root, "screenwidth");
    int height = decodeIntNode(root, "screenheight");
    if (width < kMinSkinSide || height < kMinSkinSide) {
        width = kDefaultSkinWidth;
        height = kDefaultSkinHeight;
    }
    ZUSkinLayout& layout = build.layout;
    layout.hintFontSize = decodeIntNode(root, "hintfontsize");
    if (layout.hintFontSize < 1) layout.hintFontSize = ZUSkinLayout::kDefaultHintFontSize;

    bool found = false;
    std::string jsCode = attribute(root, "jscode", found);
    if (found) appendScript(build.script, jsCode);
    for (const RootFunction& function : kRootFunctions) {
        std::string body = attribute(root, function.attribute, found);
        if (found) appendFunction(build.script, function.signature, body);
    }

    layout.dontUsePercentOnPitch = decodeBooleanNode(root, "dontusepercentonpitch");
    layout.highlightAllControls = decodeBooleanNode(root, "highlightallcontrols");
    layout.displayAspectRatio = displayHeight > 0 ? static_cast<float>(displayWidth) / displayHeight : 0.0f;
    layout.skinWidth = width;
    layout.skinHeight = height;
    if (displayWidth > 0 && displayHeight > 0 && displayWidth != width) {
        layout.resizingActive = true;
        layout.resizeFactor = static_cast<double>(displayWidth) / width;
        layout.skinWidth = displayWidth;
        layout.skinHeight = displayHeight;
    }

    for (xmlNode* window = root->children; window; window = window->next) {
        if (window->type != XML_ELEMENT_NODE || xmlStrcmp(window->name, BAD_CAST "window") != 0) continue;
        attribute(window, "action", found);
        if (found) build.placesRoot = true;
        parseContainerXML(window->children, &build.top, build);
    }
}

std::vector<ZUDrawNode*> ZUNodeManager::swapInSkin(SkinBuild& build) {
    static_cast<ZUSkinLayout&>(*this) = build.layout;

    skinReplaced = true;
    rootNode->removeAllChildren(1);
    sendMouseLeaveEventsToAllOverControls(false, false, -1, -1, 0, -1, -1, 0);
    clearRoutingState();
    // Standard nodes leave the old skin's groups, and the old skin's nodes leave them.
    for (int i = 0; i < kNodeTableSize; ++i) {
        if (!nodes[i]) continue;
        nodes[i]->reparent(nullptr);
        nodes[i]->removeAllChildren(1);
        nodes[i]->show(false, false);
    }
    std::vector<ZUDrawNode*> oldNodes;
    oldNodes.swap(extraNodes);
    forgetNodeUpdates(oldNodes);
    extraNodes.swap(build.customNodes);
    lastCustomId = build.lastCustomId;
    setScale(build.scale);

    if (build.placesRoot) {
        CZUParameterList place;
        place.Add("posx", "0");
        place.Add("posy", "0");
        place.SetInt("width", skinWidth);
        place.SetInt("height", skinHeight);
        rootNode->refreshCoordinates(&place);
    }
    rootNode->takeChildrenOf(&build.top);
    // In the skin's order, as if each had been placed while reading it: a node placed twice
    // ends in its last place, with the children of both.
    for (SkinBuild::Placement& placement : build.placements) {
        ZUDrawNode* node = placement.node;
        node->reparent(nullptr);
        placement.standIn->parent->replaceChild(placement.standIn, node);
        const bool hadChildren = node->getChildren() && !node->getChildren()->empty();
        node->takeChildrenOf(placement.standIn);
        if (hadChildren) node->sortByZOrder();
        if (placement.read)
            node->applyAttributes(*placement.read);
        else
            node->refreshCoordinates(placement.attributes.get());
    }
    if (hintNode) hintNode->setHintFontSize(static_cast<float>(hintFontSize * resizeFactor));
    skinScriptText.swap(build.script);
    return oldNodes;
}

void ZUNodeManager::parseContainerXML(xmlNode* first, ZUDrawNode* container, SkinBuild& build) {
    char scaled[64];
    for (xmlNode* element = first; element; element = element->next) {
        if (element->type != XML_ELEMENT_NODE) continue;
        const char* elementName = reinterpret_cast<const char*>(element->name);
        if (std::strlen(elementName) > kMaxNameBytes) continue;

        auto list = std::make_unique<CZUParameterList>();
        for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
            const char* name = reinterpret_cast<const char*>(attr->name);
            xmlChar* value = xmlNodeListGetString(element->doc, attr->children, 1);
            const char* text = value ? reinterpret_cast<const char*>(value) : "";
            if (build.layout.resizingActive && isActionOkForResize(name)) {
                std::snprintf(scaled, sizeof scaled, "%.2f", std::atof(text) * build.layout.resizeFactor);
                list->Add(name, scaled);
            } else {
                list->Add(name, text);
            }
            xmlFree(value);
        }

        int os = list->GetInt("os", 0);
        if (os >= 1 && !(os & kSkinOsBit)) continue;
        float aspect = list->GetFloat("aspectratio", 0);
        if (aspect > 0 && std::abs(aspect - build.layout.displayAspectRatio) >= kAspectRatioTolerance) continue;

        bool hasAction = false;
        std::string action = attribute(element, "action", hasAction);
        if (action.size() > kMaxNameBytes) continue;
        const int actionIndex = GetActionIndex(action.c_str());
        const int tag = tagIndex(elementName);
        const int deck = list->GetInt("deck", -1);

        if (actionIndex >= kFirstNodeAction && actionIndex <= kLastNodeAction) {
            ZUDrawNode* node = getNodeForAction(actionIndex, deck);
            if (!node) continue;
            if (build.isSelfOrAncestor(node, container)) {
                // Moving it would make the node its own ancestor: every walk up or down the
                // tree (visibility, hit tests, drawing) would then never end.
                ZULOG("error: skin places '%s' inside itself; the element is skipped", action.c_str());
                continue;
            }
            // Sorted among its siblings by the z-order the node takes from these attributes.
            auto* standIn = new ZUDrawNode(this, container, build.scale, -1, -1, -1);
            standIn->zOrder = list->GetInt("zorder", 0);
            build.standIns[standIn] = node;
            // Reads no node state: the node may be drawn and ticked meanwhile.
            std::unique_ptr<ZUNodeAttributes> read = node->readAttributes(*list);
            if (read) list.reset();
            build.placements.push_back({node, standIn, std::move(read), std::move(list)});
            if (tag == kTagGroup) {
                ZULOG("* RECURSIVE for STANDARD group '%s'", action.c_str());
                parseContainerXML(element->children, standIn, build);
            }
            continue;
        }
        if (action.empty() || action[0] != '_' || tag == kTagNone) continue;

        const int id = ++build.lastCustomId;
        ZUDrawNode* node = createNodeType(tag, id, -1, nullptr, true, build.scale);
        if (!node) continue;
        node->reparent(container);
        node->refreshCoordinates(list.get());
        node->name = ZUString(action.c_str());
        build.customNodes.push_back(node);
        bool scripted = false;
        for (const ScriptEvent& event : kScriptEvents) {
            bool present = false;
            std::string body = attribute(element, event.attribute, present);
            if (body.empty()) continue;
            appendFunction(build.script, action + event.suffix, body);
            scripted = true;
        }
        if (scripted) {
            node->handlerParam = id;
            if (classes.scriptInstallers[tag]) classes.scriptInstallers[tag](node);
        }
        if (tag == kTagGroup) {
            ZULOG("* RECURSIVE for CUSTOM group '%s'", action.c_str());
            parseContainerXML(element->children, node, build);
        } else {
            ZULOG("* created new CUSTOM control '%s'", action.c_str());
        }
    }
    container->sortByZOrder();
}
