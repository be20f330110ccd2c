// The skins shipped with the program: the catalogue finds them and picks a picture for the usual
// screens, every element becomes a node of the right kind inside the skin whose sprites lie
// inside the picture, a two-deck layout has every control it needs, and the loaded skin is drawn
// into a picture under the build folder for a person to look at, and compared with a reference
// (tests/resources/reference; DRAVIK_UPDATE_GOLDEN=1 writes it again).

#include "GLTestContext.h"
#include "LogCapture.h"
#include "ResourceFiles.h"
#include "base/actions_dj/ActionVocabulary.h"
#include "base/common/ZUXml.h"
#include "drawing/gl/ZUTexture.h"
#include "library/database/ZUDatabase.h"
#include "skin/gui/ZUNodeManager.h"
#include "skin/gui/ZUSkinManager.h"
#include "skin/gui_nodes/ZUNodeClasses.h"
#include "skin/gui_nodes/ZUNodePlaylist.h"
#include "skin/gui_nodes/ZUNodeSliderKnob.h"
#include "skin/gui_nodes/ZUNodeText.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using dravik::test::GLTest;
using dravik::test::LogCapture;
using dravik::test::OffscreenTarget;

// Must match the catalogue's key exactly: it is passed in as the name to look for and compared
// with the key that comes back.
const char* const kDefaultSkin = "Ziro Vodud (2 decks)";

// A size in pixels, used for displays and also for the pictures expected on them.
struct Screen {
    int width, height;
};

std::string skinsDir() {
    return dravik::test::resourcesDir("skins");
}

// Copies the attributes into strings of their own, so they stay valid after the document is
// closed. xmlNodeListGetString allocates its result, which is freed on each turn, and gives null
// for an empty attribute, which is kept as present with empty text.
std::map<std::string, std::string> attributesOf(xmlNode* element) {
    std::map<std::string, std::string> out;
    for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
        xmlChar* value = xmlNodeListGetString(element->doc, attr->children, 1);
        out[reinterpret_cast<const char*>(attr->name)] = value ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
    }
    return out;
}

// One control as the skin file describes it, independent of the XML document and of the node the
// program builds from it, so that the two can be compared.
struct Element {
    std::string tag;
    std::map<std::string, std::string> attrs;
    // The fallback is returned only when the attribute is absent. Text that is no number reads as
    // 0, as atof does. The default of -1 lets a missing coordinate fail a "not below zero" check.
    double number(const std::string& name, double otherwise = -1) const {
        auto it = attrs.find(name);
        return it == attrs.end() ? otherwise : std::atof(it->second.c_str());
    }
    bool has(const std::string& name) const { return attrs.count(name) != 0; }
};

// The elements of the skin file that apply to a display of this aspect ratio, as the loader picks them.
std::vector<Element> elementsFor(const std::string& path, double aspect) {
    std::vector<Element> out;
    xmlDoc* doc = readXMLFile(path.c_str());
    EXPECT_NE(doc, nullptr) << path;
    if (!doc) return out;
    for (xmlNode* window = xmlDocGetRootElement(doc)->children; window; window = window->next) {
        // strcmp is non-zero for any other name, so only the children of window elements are
        // collected.
        if (window->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(window->name), "window"))
            continue;
        for (xmlNode* e = window->children; e; e = e->next) {
            if (e->type != XML_ELEMENT_NODE) continue;
            Element element{reinterpret_cast<const char*>(e->name), attributesOf(e)};
            // An element without the attribute reads as 0 here and so belongs to each display
            // shape.
            const double wanted = element.number("aspectratio", 0);
            // A 1920x1080 picture has an aspect of about 1.778. An element marked 1.78 differs by
            // 0.002 and is kept, while one marked 1.6 differs by 0.178 and is left out. This must
            // agree with the loader's choice, or elements would be expected that have no node.
            if (wanted > 0 && std::fabs(wanted - aspect) >= 0.05) continue;
            out.push_back(element);
        }
    }
    closeXMLFile(doc);
    return out;
}

// A sprite named by a pair of attributes, with the attributes that give its size.
struct SpriteRef {
    // Names of attributes, not values. The x attribute decides whether an element has the sprite
    // at all.
    const char *x, *y, *w, *h;
};
// Several states share one size: the button-like sprites use the element's own width and height,
// while the cursor sprites have a size of their own. A new kind of sprite must be added here to
// have its bounds checked.
const SpriteRef kSprites[] = {
    {"upx", "upy", "width", "height"},
    {"overx", "overy", "width", "height"},
    {"downx", "downy", "width", "height"},
    {"selx", "sely", "width", "height"},
    {"overselx", "oversely", "width", "height"},
    {"downselx", "downsely", "width", "height"},
    {"cursorupx", "cursorupy", "cursorwidth", "cursorheight"},
    {"cursoroverx", "cursorovery", "cursorwidth", "cursorheight"},
    {"transparentwheelx", "transparentwheely", "width", "height"},
    {"maskx", "masky", "width", "height"},
};

// What each kind of control cannot do without: the sprites and settings its drawing reads.
const std::map<std::string, std::vector<std::string>> kRequired = {
    {"button", {"overx", "downx", "selx", "overselx", "downselx"}},
    {"vumeter", {"upx", "upy"}},
    {"wheel", {"transparentwheelx", "transparentwheely"}},
    {"rounded_progress", {"selx", "sely", "innerradius"}},
    {"textarea", {"fontsize", "fontcolor"}},
    {"sounddisplay", {"datacolor", "cursorcolor"}},
};

// The controls a two-deck layout cannot do without, placed for both decks.
const char* const kDeckControls[] = {
    "sd_deck",
    "deck_pos",
    "deck_wheel",
    "deck_progress",
    "deck_play_pause",
    "deck_cue",
    "deck_sync",
    "deck_pitch",
    "deck_pitch_tempo",
    "deck_bpm",
    "deck_pitch_key_label",
    "deck_key_lock",
    "deck_key_up",
    "deck_key_down",
    "deck_cuepos_1",
    "deck_cuepos_8",
    "deck_loop_in_end",
    "deck_loop_out",
    "deck_loop_out_or_reloop",
    "deck_titlename",
    "deck_artistname",
    "deck_remained",
    "deck_gain",
    "deck_eq_high",
    "deck_eq_mid",
    "deck_eq_low",
    "deck_kill_high",
    "deck_kill_mid",
    "deck_kill_low",
    "deck_cutoff_filter",
    "deck_volume",
    "deck_monitor",
    "vm_deck",
    "deck_fx1_choose_fx",
    "deck_fx1_toggle",
    "deck_fx1_drywet",
    "deck_fx2_choose_fx",
    "deck_fx2_toggle",
    "deck_fx2_drywet",
};
// These belong to no deck and are looked up with deck -1.
const char* const kGlobalControls[] = {
    "crossfader",    "master_volume", "monitor_volume",  "cue_pfl_mix",
    "vm_masterl",    "vm_masterr",    "browser",         "playlist",
    "sidelist",      "et_search",     "recording_audio", "record_time",
    "onair",         "enable_video",  "video_preview",   "sampler1_play",
    "sampler8_play", "sampler1_name", "sampler8_name",   "time",
    "cfg",
};

// The drawn skin against its stored reference, both at a quarter of the size (block averages), so
// that a moved, missing or recoloured control shows while font rendering details do not. With
// DRAVIK_UPDATE_GOLDEN set the reference is written again (look at the new picture first).
void checkAgainstReference(const std::string& name, const std::vector<uint8_t>& rgba, int width, int height) {
    // Each output pixel averages a 4 by 4 block, so a 1920x1080 frame becomes 480x270. Columns or
    // rows left over by the integer division would be ignored.
    constexpr int kBlock = 4;
    const int w = width / kBlock, h = height / kBlock;
    wxImage small(w, h);
    unsigned char* out = small.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                // Sixteen values of at most 255 add up to 4080 at most, so the sum needs an int
                // before it is divided. The source has four channels per pixel and the result
                // three: alpha is not compared.
                int sum = 0;
                for (int dy = 0; dy < kBlock; ++dy)
                    for (int dx = 0; dx < kBlock; ++dx)
                        sum += rgba[(static_cast<size_t>(y * kBlock + dy) * width + x * kBlock + dx) * 4 + ch];
                out[(static_cast<size_t>(y) * w + x) * 3 + ch] = static_cast<unsigned char>(sum / (kBlock * kBlock));
            }
    wxLogNull quiet;  // a failed read or write is reported here, not in a dialog at exit
    const std::string path = std::string(std::getenv("DRAVIK_SOURCE_DIR") ? std::getenv("DRAVIK_SOURCE_DIR") : ".") +
                             "/tests/resources/reference/" + name + ".png";
    // Only the presence of the variable counts, so setting it to 0 also rewrites the reference.
    // Nothing is compared in that run.
    if (std::getenv("DRAVIK_UPDATE_GOLDEN")) {
        ASSERT_TRUE(small.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
        return;
    }
    wxImage reference;
    ASSERT_TRUE(reference.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << "missing reference " << path;
    // The sizes have to agree before the loop below, which indexes both pixel arrays with a count
    // taken from the new picture. A failed assertion leaves only this function, so the caller
    // still releases its textures.
    ASSERT_EQ(reference.GetWidth(), w);
    ASSERT_EQ(reference.GetHeight(), h);
    const unsigned char* ref = reference.GetData();
    const size_t count = static_cast<size_t>(w) * h * 3;
    double total = 0;
    size_t far = 0;
    for (size_t i = 0; i < count; ++i) {
        const int d = std::abs(static_cast<int>(out[i]) - static_cast<int>(ref[i]));
        total += d;
        // Counts channel values that are clearly off, by more than 40 of 255, which a mean over
        // the whole picture would hide.
        far += d > 40;
    }
    // The two limits catch different faults. At 480x270 there are 388800 values: a small control
    // that changes 200 of them by 100 moves the mean by only about 0.05, but 200 exceeds the 194
    // far values allowed. A slight tint over the whole picture does the reverse.
    EXPECT_LT(total / count, 1.0) << "mean difference from " << path;
    EXPECT_LT(far, count / 2000) << "values far from " << path;
}

// What the catalogue chose for a screen: the skin's key, the paths of its XML and picture, and the
// picture's size. The size is handed on to loadSkin and also gives the aspect ratio for
// elementsFor.
struct LoadedSkin {
    std::string key, xml, image;
    int imageWidth = 0, imageHeight = 0;
};

// Gives each test a catalogue filled from the shipped skins folder and a library for the node
// classes. GoogleTest builds a new fixture object per test, so nothing carries over between them.
class SkinFiles : public GLTest {
protected:
    ZUDatabase library_;
    static void SetUpTestSuite() {
        // wxImage can read and write PNG only once a handler is registered. The lookup avoids
        // registering the handlers again when something else in the process has done so.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    }

    void SetUp() override {
        // The base class is set up first, since this override replaces its SetUp and it would
        // otherwise not run.
        GLTest::SetUp();
        catalogue.addSkinsFromFolder(ZUString(skinsDir().c_str()), nullptr);
    }

    // Asks the catalogue in two steps: the first call writes the key of the best skin, and the
    // second uses that key to find the files and picture for the same screen. A null name leaves
    // the choice of skin to the catalogue. The checks are EXPECT because GoogleTest's ASSERT
    // macros cannot be used in a function that returns a value.
    LoadedSkin choose(const char* name, const Screen& screen) {
        LoadedSkin skin;
        // Zeroed, so that the key reads as empty text if the catalogue writes nothing.
        char key[ZUSkinManager::kKeySize] = {};
        EXPECT_EQ(catalogue.getBestSkinForResolution(name, screen.width, screen.height, key), 1);
        skin.key = key;
        ZUString xml, image;
        EXPECT_TRUE(catalogue.getBestSkinDetailsForResolution(key, screen.width, screen.height, xml, image,
                                                              skin.imageWidth, skin.imageHeight));
        skin.xml = xml.toStdString();
        skin.image = image.toStdString();
        return skin;
    }

    ZUSkinManager catalogue;
};

TEST_F(SkinFiles, TheCatalogueOffersTheDefaultSkinOnEveryScreenAndTheCompactOneWhereItFits) {
    EXPECT_EQ(catalogue.getTotalSkins(), 2);
    // The picture for each screen: one of the screen's shape, as wide as fits.
    const struct {
        // Shape goes before width: 1920x1200 is 16:10 and takes the 1280x800 picture although the
        // 1920x1080 one would fit. A 1024x768 screen is 4:3, a shape none of these pictures has,
        // and gets 1024x640.
        Screen screen, picture;
    } cases[] = {
        {{1920, 1080}, {1920, 1080}}, {{2560, 1440}, {1920, 1080}}, {{1366, 768}, {1280, 720}},
        {{1280, 800}, {1280, 800}},   {{1920, 1200}, {1280, 800}},  {{1024, 768}, {1024, 640}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width << "x" << c.screen.height);
        const LoadedSkin skin = choose(kDefaultSkin, c.screen);
        EXPECT_EQ(skin.key, kDefaultSkin);
        EXPECT_TRUE(std::filesystem::is_regular_file(skin.image)) << skin.image;
        EXPECT_EQ(skin.imageWidth, c.picture.width);
        EXPECT_EQ(skin.imageHeight, c.picture.height);
    }
    // Without a name the largest skin that fits wins: on a 16:10 laptop screen that is the compact one.
    EXPECT_EQ(choose(nullptr, {1280, 800}).key, "Ziro Vodud Compact (2 decks)");
}

// Loads the same skin twice, once as for a high-resolution display and once plain, and compares
// the pictures each manager ended up with.
TEST_F(SkinFiles, HighResolutionScreensGetTheDoubleSizePictureOfTheSameLayout) {
    for (const Screen& screen : {Screen{1920, 1080}, Screen{1280, 800}, Screen{1280, 720}}) {
        SCOPED_TRACE(testing::Message() << screen.width << "x" << screen.height);
        const LoadedSkin chosen = choose(kDefaultSkin, screen);
        ZUNodeManager manager(nullptr, makeNodeClasses(&library_));
        // Set before loadSkin, whose choice of picture is what the scale and size checks below
        // look at.
        manager.retinaDisplay = true;
        ASSERT_TRUE(manager.loadSkin(chosen.xml.c_str(), chosen.image.c_str(), chosen.imageWidth, chosen.imageHeight));
        EXPECT_EQ(manager.getScale(), 2.0f);
        ZUNodeManager plain(nullptr, makeNodeClasses(&library_));
        ASSERT_TRUE(plain.loadSkin(chosen.xml.c_str(), chosen.image.c_str(), chosen.imageWidth, chosen.imageHeight));
        EXPECT_EQ(manager.getSkinImage().width, 2 * plain.getSkinImage().width);
        // The width must double exactly, while the height may be up to 2 pixels off.
        EXPECT_NEAR(manager.getSkinImage().height, 2 * plain.getSkinImage().height, 2);
    }
}

// Reads the skin file independently and holds the nodes the manager built against it, element by
// element. It then checks that the needed controls were among them, fills in sample captions and
// positions, and draws the result. The order matters: drawing needs the sheet texture, and the
// sample values must be set before the render.
TEST_F(SkinFiles, LoadEveryControlAsANodeInsideTheSkinAndDrawIt) {
    const struct Case {
        const char* name;
        Screen screen;
        const char* picture;
    } cases[] = {
        {kDefaultSkin, {1920, 1080}, "skin_default_1920x1080"},
        {kDefaultSkin, {1280, 800}, "skin_default_1280x800"},
        {kDefaultSkin, {1280, 720}, "skin_default_1280x720"},
        {kDefaultSkin, {1024, 640}, "skin_default_1024x640"},
        {"Ziro Vodud Compact (2 decks)", {1280, 800}, "skin_compact_1280x800"},
    };
    // Selects the device that createTextureWithDefaultDevice uses further down, so it has to come
    // before any texture is made.
    ZUTexture::setDefaultRenderDevice(ZURenderEngineOpenGL, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const LoadedSkin chosen = choose(c.name, c.screen);
        // A new manager for each case, so that a node left from an earlier layout cannot stand in
        // for one this layout lacks.
        ZUNodeManager manager(nullptr, makeNodeClasses(&library_));
        // Capturing starts before the load, so that what loadSkin logs is searched for complaints.
        // The space in "not " keeps words such as "nothing" from matching.
        LogCapture log;
        ASSERT_TRUE(manager.loadSkin(chosen.xml.c_str(), chosen.image.c_str(), chosen.imageWidth, chosen.imageHeight));
        for (const char* complaint : {"error", "warning", "not ", "missing"})
            EXPECT_EQ(log.text().find(complaint), std::string::npos) << log.text();
        // Each case uses a screen with a picture of exactly its size, so picture, screen and
        // loaded skin must all agree.
        EXPECT_EQ(chosen.imageWidth, c.screen.width);
        EXPECT_EQ(chosen.imageHeight, c.screen.height);
        EXPECT_EQ(manager.skinWidth, c.screen.width);
        EXPECT_EQ(manager.skinHeight, c.screen.height);
        const ZUSkinImage& picture = manager.getSkinImage();
        // Converts the coordinates written in the skin file to pixels of the loaded picture.
        const double factor = manager.getResizeFactor();

        // The action and deck pairs seen so far. It exposes a control placed twice and afterwards
        // shows which needed controls never appeared.
        std::set<std::pair<int, int>> placed;
        const std::vector<Element> elements =
            elementsFor(chosen.xml, static_cast<double>(chosen.imageWidth) / chosen.imageHeight);
        // Without a lower bound, a filter that dropped nearly all elements would let the loop
        // below pass with almost nothing to check.
        ASSERT_GT(elements.size(), 150u);
        for (const Element& e : elements) {
            const std::string action = e.attrs.count("action") ? e.attrs.at("action") : "";
            SCOPED_TRACE(e.tag + " " + action);
            const int index = GetActionIndex(action.c_str());
            // An element without an action looks up empty text and is expected to fail here. The
            // test stops at once, because the type, deck and node checks all depend on a valid
            // index.
            ASSERT_GT(index, 0) << "not an action of the vocabulary";
            EXPECT_EQ(GetActionTypeTagIndex(e.tag.c_str()), GetActionType(index)) << "element of another kind";
            const int deck = static_cast<int>(e.number("deck", -1));
            // The deck attribute must be present exactly when the action is a per-deck one. A
            // global control with a deck fails, and so does a deck control without one.
            EXPECT_EQ(deck == -1, GetActionGlobal(index) == 1) << "deck " << deck;
            ZUDrawNode* node = manager.getNodeForAction(index, deck);
            ASSERT_NE(node, nullptr);
            EXPECT_TRUE(placed.insert({index, deck}).second) << "placed twice";
            // Being a direct child of the root, the node has a position that can be compared with
            // the skin's own width and height below.
            EXPECT_EQ(node->parent, manager.getRootNode());
            EXPECT_TRUE(node->shown);
            EXPECT_GE(node->posX, 0);
            EXPECT_GE(node->posY, 0);
            EXPECT_GT(node->width, 0);
            EXPECT_GT(node->height, 0);
            EXPECT_LE(node->posX + node->width, manager.skinWidth);
            EXPECT_LE(node->posY + node->height, manager.skinHeight);

            auto required = kRequired.find(e.tag);
            if (required != kRequired.end()) {
                for (const std::string& name : required->second)
                    EXPECT_TRUE(e.has(name)) << "missing " << name;
            }
            if (e.tag == "slider") {
                // The mere presence of isknob decides which list applies, whatever its value. A
                // knob needs its selected sprite, radius and cursor size, a straight slider the
                // sprites and size of its moving cursor.
                for (const char* name : e.has("isknob") ? std::vector<const char*>{"selx", "radius", "cursorsize"}
                                                        : std::vector<const char*>{"cursorwidth", "cursorheight",
                                                                                   "cursorupx", "cursoroverx"})
                    EXPECT_TRUE(e.has(name)) << "missing " << name;
            }
            for (const SpriteRef& s : kSprites) {
                // A sprite that is not named is no error here, as kRequired covers the needed
                // ones. When x is given without y, y reads as -1 and fails the bounds check.
                if (!e.has(s.x)) continue;
                const double x = e.number(s.x) * factor, y = e.number(s.y) * factor;
                const double w = e.number(s.w) * factor, h = e.number(s.h) * factor;
                // Half a pixel of slack at the right and bottom allows for fractions that the
                // scaling factor produces.
                EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= picture.width + 0.5 && y + h <= picture.height + 0.5)
                    << s.x << " sprite (" << x << ", " << y << ", " << w << ", " << h << ") outside the "
                    << picture.width << "x" << picture.height << " picture";
            }
        }
        // The set was filled from the skin file, so this finds controls left out of the layout,
        // which the loop over existing elements cannot notice.
        for (const char* action : kDeckControls) {
            for (int deck : {0, 1})
                EXPECT_TRUE(placed.count({GetActionIndex(action), deck})) << action << " of deck " << deck;
        }
        for (const char* action : kGlobalControls)
            EXPECT_TRUE(placed.count({GetActionIndex(action), -1})) << action;
        // A track table's row in the two-line format keeps its title (a sixth larger than the
        // font) over its artist inside the row's margins (5/42 of the row above and below); a
        // row of the one-line format, as tall as the header, holds a line of the font.
        for (const char* action : {"playlist", "sidelist"}) {
            // The cast gives null both when there is no node and when it is of another class, and
            // either one stops the test.
            auto* table = dynamic_cast<ZUNodePlaylist*>(manager.getNodeForAction(GetActionIndex(action), -1));
            ASSERT_NE(table, nullptr) << action;
            const double font = table->getFontSize(), row = table->getRowHeight();
            // With a font of 12 the title takes 14 and the artist 12, 26 together. A row of 35
            // leaves 35 * 32 / 42, about 26.7, and passes, while a row of 34 leaves about 25.9 and
            // fails. Both operands are doubles, so nothing is lost to integer division.
            EXPECT_GE(row * 32 / 42, font * (1 + 7.0 / 6)) << action << ": title and artist overlap";
            EXPECT_GE(table->getHeaderHeight(), font) << action << ": one-line rows lower than the font";
        }

        // What a first start shows before any track is loaded, and the skin drawn as the render pass does.
        const struct {
            const char* action;
            int deck;
            const char* caption;
        } captions[] = {
            {"deck_titlename", 0, "Harbour Lights"},
            {"deck_artistname", 0, "Dravik Demo Band"},
            {"deck_bpm", 0, "124.0"},
            {"deck_pitch_key_label", 0, "Am"},
            {"deck_remained", 0, "-1:26"},
            {"deck_elapsed", 0, "0:00"},
            {"deck_pitch_tempo", 0, "0.0%"},
            {"deck_titlename", 1, "Copper Skyline"},
            {"deck_artistname", 1, "Dravik Demo Band"},
            {"deck_bpm", 1, "128.0"},
            {"deck_pitch_key_label", 1, "F"},
            {"deck_remained", 1, "-1:23"},
            {"deck_elapsed", 1, "0:00"},
            {"deck_pitch_tempo", 1, "0.0%"},
            {"time", -1, "21:45"},
            {"sampler1_name", -1, "kick"},
            {"sampler2_name", -1, "snare"},
            {"sampler3_name", -1, "hats-loop"},
            {"sampler8_name", -1, "vocal-chop"},
        };
        // Controls at rest where the start-up puts them: the pitch, tone and crossfader in the middle, faders up.
        const struct {
            const char* action;
            int min, max, value;
        } positions[] = {
            {"deck_pitch", -1600, 1600, 0}, {"deck_gain", -100, 100, 0},     {"deck_eq_high", -100, 100, 0},
            {"deck_eq_mid", -100, 100, 0},  {"deck_eq_low", -100, 100, 0},   {"deck_cutoff_filter", -63, 63, 0},
            {"deck_volume", 0, 127, 110},   {"deck_fx1_drywet", 0, 100, 50}, {"deck_fx2_drywet", 0, 100, 50},
            {"crossfader", -64, 64, 0},     {"master_volume", 0, 127, 100},  {"monitor_volume", 0, 127, 90},
            {"cue_pfl_mix", -64, 64, 0},
        };
        for (const auto& p : positions) {
            // The table names no deck, so each action is tried as global and for both decks.
            // Combinations that have no slider node give null and are skipped.
            for (int deck : {-1, 0, 1}) {
                auto* node = dynamic_cast<ZUNodeSliderKnob*>(manager.getNodeForAction(GetActionIndex(p.action), deck));
                if (node) node->setMinMaxPos(p.min, p.max, p.value, false);
            }
        }
        for (const auto& text : captions) {
            auto* node = dynamic_cast<ZUNodeText*>(manager.getNodeForAction(GetActionIndex(text.action), text.deck));
            // A missing node is passed over, since the captions include actions such as
            // deck_elapsed that a layout is not required to have.
            if (node) node->setCaption(ZUString(text.caption));
        }

        ZUTexture* sheet = ZUTexture::createTextureWithDefaultDevice(false, 1);
        ASSERT_NE(sheet, nullptr);
        // The pixel format must follow the picture's alpha flag, because it sets whether the data
        // is read as four or three bytes per pixel.
        ASSERT_TRUE(sheet->initWithOrRefreshData(picture.frames[0], picture.width, picture.height,
                                                 picture.hasAlpha ? ZUPixelFormatBGRA : ZUPixelFormatBGR, false));
        manager.setMainTexture(sheet);
        {
            OffscreenTarget frame(manager.skinWidth, manager.skinHeight);
            manager.getRootNode()->render(1.0 / 60);
            // Saved before the checks, so the picture is there to look at even when the comparison
            // fails.
            frame.savePng(c.picture);
            const std::vector<uint8_t> rgba = frame.read();
            size_t lit = 0;
            // Steps by whole RGBA pixels and ignores alpha. A pixel counts as lit when its three
            // colours add up to more than 60: (20, 20, 21) counts, (20, 20, 20) does not.
            for (size_t i = 0; i < rgba.size(); i += 4)
                lit += rgba[i] + rgba[i + 1] + rgba[i + 2] > 60;
            // Dividing by 4 gives the number of pixels, and by 10 a tenth of them: a 1280x800
            // frame needs more than 102400 lit pixels. This also guards a run that rewrites the
            // reference, where nothing else would notice a black frame.
            EXPECT_GT(lit, rgba.size() / 4 / 10) << "hardly anything drawn";
            checkAgainstReference(c.picture, rgba, frame.width(), frame.height());
        }
        // Frees the nodes' textures, then the test's sheet.
        manager.getRootNode()->destroyAllGraphicsResources();
        // The manager lives until the end of this turn of the loop, longer than the sheet, so its
        // pointer is cleared before the sheet is deleted.
        manager.setMainTexture(nullptr);
        delete sheet;
    }
}

}  // namespace
