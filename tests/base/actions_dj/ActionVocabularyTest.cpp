/*
 * Checks the lookup tables for actions, texts, action types and windows in both directions, from
 * index to name and back. Full walks prove that names are unique and resolve to their own row,
 * while fixed rows and totals catch a table that is consistent but shifted. The lookups differ in
 * how they report a miss, so unknown, empty, null and out-of-range input is checked for each kind
 * separately.
 */
#include "base/actions_dj/ActionVocabulary.h"
#include "base/actions_dj/TextIds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every named row resolves to its own index and names are unique; empty rows match nothing.
TEST(ActionVocabulary, EveryNameResolvesBothWays) {
    std::set<std::string> names;
    int empty = 0;
    for (int i = 0; i < ACTION_COUNT; i++) {
        std::string name = GetActionName(i);
        if (name.empty()) {
            empty++;
            continue;
        }
        // insert reports false in second when the name was already there, so a duplicate fails
        // here.
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(GetActionIndex(name.c_str()), i) << name;
    }
    // Exactly one row has no name, and the next line shows that it is row 610.
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(std::string(GetActionName(610)), "");
    // An empty name does not find the empty row 610; it gives 0, the same as an unknown action.
    EXPECT_EQ(GetActionIndex(""), 0);

    std::set<std::string> texts;
    int namedTexts = 0;
    for (int i = 0; i < TEXT_ID_COUNT; i++) {
        std::string name = GetTextIdName(i);
        if (name.empty()) continue;
        namedTexts++;
        EXPECT_TRUE(texts.insert(name).second) << name;
        EXPECT_EQ(GetTextIndex(name.c_str()), i) << name;
    }
    // A fixed total: adding or removing a named text means changing this number.
    EXPECT_EQ(namedTexts, 249);  // _txt_none and 248 texts
    EXPECT_EQ(GetTextIndex(""), -1);

    for (int i = 0; i < ACTION_TAG_COUNT; i++)
        EXPECT_EQ(GetActionTypeTagIndex(CACTIONTYPES_TAGNAMES[i]), i);
    for (int i = 0; i < WINDOW_NAME_COUNT; i++)
        EXPECT_EQ(GetWindowIndex(CZUGETWINDOWS[i]), i);
    std::set<std::string> resize;
    for (const char* attribute : resizingTags) {
        EXPECT_TRUE(resize.insert(attribute).second) << attribute;
        EXPECT_TRUE(isActionOkForResize(attribute)) << attribute;
    }
}

TEST(ActionVocabulary, KnownRowsAndColumns) {
    struct Case {
        const char* name;
        int index, type, subtype, global;
    };
    const Case cases[] = {
        {"action_none", 0, 0, 0, 1},
        {"minimize", 1, 1, 0, 1},
        {"fx_sel", 56, 1, 0, 0},
        {"deck_play_pause", 88, 1, 0, 0},
        {"sampler1_play", 232, 1, 0, 1},
        {"sampler_magic_loop", 296, 1, 0, 0},
        {"deck_playlive", 339, 15, 0, 0},
        {"crossfader", 357, 2, 0, 1},
        {"deck_volume", 360, 2, 0, 0},
        {"label_loop", 593, 3, 1, 0},
        {"label_rec", 609, 3, 1, 1},
        {"label_effects", 611, 3, 1, 0},
        {"vm_deck", 642, 11, 0, 0},
        {"deck_waveform", 347, 23, 0, 0},
        {"et_search", 699, 10, 0, 1},
        {"browser", 706, 8, 0, 1},
        {"action_lastaction", 707, 1, 0, 1},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, which would otherwise show only numbers.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetActionIndex(c.name), c.index);
        EXPECT_EQ(GetActionType(c.index), c.type);
        EXPECT_EQ(GetActionSubType(c.index), c.subtype);
        EXPECT_EQ(GetActionGlobal(c.index), c.global);
    }
    // Nodes: one per global action, two per deck action, over 1..706.
    int nodes = 0;
    // Of the 706 rows one is empty, which leaves 705 actions. The total of 1095 therefore means
    // 315 global and 390 deck actions: 315 + 2 × 390. Row 707, action_lastaction, stays outside
    // the range.
    for (int a = 1; a <= 706; a++) {
        if (*GetActionName(a)) nodes += GetActionGlobal(a) ? 1 : 2;
    }
    EXPECT_EQ(nodes, 1095);
}

// Names are compared with their case. A miss gives 0 for actions and action types but -1 for texts
// and windows; null follows the same pattern except for windows, where it gives 0.
TEST(ActionVocabulary, UnknownNamesAndNull) {
    EXPECT_EQ(GetActionIndex("DECK_PLAY_PAUSE"), 0);
    EXPECT_EQ(GetActionIndex("deck_play"), 0);
    EXPECT_EQ(GetActionIndex(nullptr), 0);
    EXPECT_EQ(GetTextIndex("txt_ok"), 1);
    EXPECT_EQ(GetTextIndex("_txt_none"), 0);
    EXPECT_EQ(GetTextIndex("txt_nothing"), -1);
    EXPECT_EQ(GetTextIndex(nullptr), -1);
    EXPECT_EQ(GetActionTypeTagIndex("waveform"), 23);
    EXPECT_EQ(GetActionTypeTagIndex("knob"), 0);
    EXPECT_EQ(GetActionTypeTagIndex(nullptr), 0);
    EXPECT_EQ(GetWindowIndex("dialog_message"), 2);
    EXPECT_EQ(GetWindowIndex("settings"), -1);
    EXPECT_EQ(GetWindowIndex(nullptr), 0);
    EXPECT_TRUE(isActionOkForResize("posx"));
    EXPECT_FALSE(isActionOkForResize("fontcolor"));
    EXPECT_FALSE(isActionOkForResize("PosX"));
    EXPECT_FALSE(isActionOkForResize(nullptr));
    // Out-of-range indexes read as row 0 instead of past the table.
    EXPECT_STREQ(GetActionName(-1), "action_none");
    EXPECT_EQ(GetActionType(ACTION_COUNT), 0);
    // Texts differ from actions here: an index past the end gives an empty name, not that of row
    // 0.
    EXPECT_STREQ(GetTextIdName(TEXT_ID_COUNT), "");
}

// The constants must equal the table positions, so a row inserted on one side only shifts the
// later ones and fails here.
TEST(ActionVocabulary, TextIdsMatchTheTable) {
    EXPECT_EQ(txt_file_not_loaded, 44);
    EXPECT_EQ(txt_confirm_load_deck, 62);
    EXPECT_EQ(txt_video, 169);
    EXPECT_EQ(txt_sd_menu_exit, 273);
    EXPECT_STREQ(GetTextIdName(txt_pl_locker_total), "txt_pl_locker_total");
}

}  // namespace
