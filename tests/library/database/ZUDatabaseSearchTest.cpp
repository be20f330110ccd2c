#include "LibraryFixture.h"
#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using dravik::test::idsOf;
using dravik::test::makeList;
using dravik::test::makeTrack;

namespace {

class LibrarySearch : public ::testing::Test {
protected:
    int add(dravik::test::TagValues tags, std::function<void(TZUDatabaseTrack&)> more = {}) {
        TZUDatabaseTrack t = makeTrack(tags);
        if (more) more(t);
        return db.addOrUpdate(&t);
    }
    std::vector<int> words(const char* query) {
        db.searchAdvanced(ZUString(query), list.get());
        std::vector<int> ids = idsOf(list.get());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    ZUDatabase db;
    dravik::test::ListPtr list = makeList(&db);
};

TEST_F(LibrarySearch, WordSearchTable) {
    const int beatles = add({{TagArtist, "The Beatles"},
                             {TagTitle, "Help!"},
                             {TagYear, "1965"},
                             {TagTempo, "128.0"},
                             {TagKey, "08m/Am"},
                             {TagGenre, "Rock"}});
    const int newsong = add({{TagArtist, "Newton"}, {TagTitle, "Gravity"}, {TagAlbum, "Apples"}});
    const int marked = add({{TagArtist, "Someone"}, {TagTitle, "Fresh"}}, [](auto& t) { t.isNew = true; });
    const int offline = add({{TagArtist, "The Beatles"}, {TagTitle, "Offline"}}, [](auto& t) { t.offlineStatus = 1; });
    const int available = add({{TagArtist, "The Beatles"}, {TagTitle, "Locker"}, {TagComment, "Live at the BBC"}},
                              [](auto& t) { t.offlineStatus = 2; });
    (void)offline;
    struct Case {
        const char* query;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"", {beatles, newsong, marked, available}},
        {"   ", {beatles, newsong, marked, available}},
        {"beat", {beatles, available}},
        {"eatles", {}},  // only at the start of a word
        {"BEATLES help", {beatles}},
        {"  help   beatles ", {beatles}},
        {"b128", {beatles}},
        {"b128.0", {beatles}},
        {"b12.8", {}},
        {"k08m/am", {beatles}},
        {"y1965", {beatles}},
        {"y1966", {}},
        {"rock", {beatles}},
        {"bbc", {available}},
        {"apples", {newsong}},
        {"New", {newsong, marked}},  // marked new, or a word starting with new
        {"new gravity", {newsong}},  // "new" only counts as the whole query
        {"help\tbeatles", {}},       // only spaces split words
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<int> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words(c.query), expected);
    }
}

// A word begins after a blank and after what opens or quotes a word or joins two, in every field
// searched; inside a word it is still no word start, unless the search looks in the middle of words.
TEST_F(LibrarySearch, WordsStartAfterOpeningPunctuation) {
    const int krakow = add({{TagArtist, "Zofia"}, {TagTitle, "Krak\u00f3w Noc (Remaster 2026)"}});
    const int hotel = add({{TagArtist, "[Lumi\u00e8re]"}, {TagTitle, "H\u00f4tel Lumi\u00e8re (Nuit)"}});
    const int quick = add({{TagArtist, "Drum & Bass \u00abQuick\u00bb"}, {TagTitle, "Rock-n-Roll"}});
    const int quoted = add({{TagTitle, "\"Remix\" {Edit} 'Live'"}, {TagAlbum, "AC/DC \u201cBest\u201d"}});
    const int genre = add({{TagTitle, "Plain"}, {TagGenre, "Drum'n'Bass"}, {TagComment, "club-mix"}});
    struct Case {
        const char* query;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"Remaster", {krakow}},
        {"(rem", {krakow}},
        {"2026", {krakow}},
        {"nuit", {hotel}},
        {"lumi\u00e8re", {hotel}},  // the artist's brackets too
        {"quick", {quick}},
        {"roll", {quick}},
        {"remix", {quoted}},
        {"edit live", {quoted}},
        {"dc best", {quoted}},
        {"bass", {quick, genre}},  // a genre after a quote, an artist after a blank
        {"mix", {genre}},          // a comment after a hyphen; "Remix" holds it only inside
        {"emaster", {}},
        {"uit", {}},
        {"ick", {}},
        {"oll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<int> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words(c.query), expected);
    }
    db.setSearchInMiddleOfWords(true);
    EXPECT_EQ(words("emaster"), std::vector<int>{krakow});
    EXPECT_EQ(words("ix"), (std::vector<int>{std::min(quoted, genre), std::max(quoted, genre)}));
}

TEST_F(LibrarySearch, AtMostEightWordsCount) {
    const int t = add({{TagArtist, "a1 a2 a3 a4 a5 a6 a7 a8"}});
    EXPECT_EQ(words("a1 a2 a3 a4 a5 a6 a7 a8 zz9 zz10"), std::vector<int>{t});
    EXPECT_EQ(words("a1 a2 a3 a4 a5 a6 a7 zz8 a9"), std::vector<int>{});
}

TEST_F(LibrarySearch, MiddleOfWordsAndCachedSearchText) {
    const int t = add({{TagArtist, "The Beatles"}, {TagTempo, "128.0"}});
    EXPECT_EQ(words("eatles"), std::vector<int>{});
    db.setSearchInMiddleOfWords(true);
    EXPECT_EQ(words("eatles"), std::vector<int>{t});
    db.setSearchInMiddleOfWords(false);

    // The database's own tempo change keeps the cached text; a tag edit that empties it is seen.
    TZUDatabaseTrack stored;
    ASSERT_TRUE(db.getTrackIdData(t, &stored));
    db.updateTrack(stored.tags[TagFileName], 140, 0, false, nullptr, false, 0);
    EXPECT_EQ(words("b140"), std::vector<int>{});
    EXPECT_EQ(words("b128"), std::vector<int>{t});
    TZUDatabaseTrack edited;
    ASSERT_TRUE(db.getTrackIdData(t, &edited));
    edited.tags[TagTitle] = "Yesterday";
    edited.searchText = ZUString();
    db.addOrUpdate(&edited);
    EXPECT_EQ(words("yesterday"), std::vector<int>{t});
    EXPECT_EQ(words("b140"), std::vector<int>{t});
}

// Texts that read the same are found the same way: an accent typed as one character or as a
// letter with a combining mark, and a Greek capital sigma typed at the end of a query.
TEST_F(LibrarySearch, TextsThatReadTheSameMatch) {
    const int composed = add({{TagArtist, "Beyonc\u00e9"}, {TagTitle, "Halo"}});
    const int decomposed = add({{TagArtist, "Beyonce\u0301"}, {TagTitle, "Halo"}});
    const int greek = add({{TagTitle, "\u039a\u039f\u03a3\u039c\u039f\u03a3"}});  // KOSMOS
    struct Case {
        const char* query;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"beyonc\u00e9", {composed, decomposed}},
        {"BEYONCE\u0301", {composed, decomposed}},
        {"\u039a\u039f\u03a3", {greek}},  // KOS, capitals
        {"\u03ba\u03bf\u03c3\u03bc\u03bf\u03c2", {greek}},
        {"\u03ba\u03bf\u03c3\u03bc\u03bf\u03c3", {greek}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::vector<int> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(words(c.query), expected);
    }
}

TEST_F(LibrarySearch, PlainSearchInArtistOrTitle) {
    db.searchAdvanced(ZUString("anything"), list.get());  // an empty library
    db.search(ZUString("anything"), list.get());
    EXPECT_EQ(list->getCount(), 0);
    const int a = add({{TagArtist, "Daft Punk"}, {TagTitle, "One More Time"}});
    const int b = add({{TagArtist, "Someone"}, {TagTitle, "PUNKS"}, {TagAlbum, "x"}});
    add({{TagArtist, "Punk"}}, [](auto& t) { t.offlineStatus = 4; });
    add({{TagAlbum, "punk album"}});
    db.search(ZUString("punk"), list.get());
    std::vector<int> ids = idsOf(list.get());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{a, b}));
    db.search(ZUString("punk"), nullptr);
    db.searchAdvanced(ZUString("punk"), nullptr);
}

TEST_F(LibrarySearch, ResultRowsReplaceTheListAndRespectItsFilter) {
    ZUDatabase* shared = &db;
    TZUDatabaseTrack t1 = makeTrack({{TagTitle, "alpha"}, {TagYear, "1990"}});
    TZUDatabaseTrack t2 = makeTrack({{TagTitle, "alpha two"}, {TagYear, "2010"}});
    int id1 = shared->addOrUpdate(&t1);
    int id2 = shared->addOrUpdate(&t2);
    list->setMainCursor(0, false, true);
    std::vector<int> genres{-1};
    list->filter(genres.data(), -1, 2000, 0, 0, 0, ZUString(), ZUString(), false, -1, -1, false);
    shared->searchAdvanced(ZUString("alpha"), list.get());
    std::vector<int> shown = idsOf(list.get());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), id1), 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), id2), 1);
    list->endFiltering(false);
    shown = idsOf(list.get());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), id1), 1);
    TZUListTrack row;
    ASSERT_TRUE(list->getRowData(0, &row));
    EXPECT_EQ(row.timeAdded, -1);
    EXPECT_FALSE(row.selected);
}

}  // namespace

namespace {

// A library large enough to be scanned in slices gives the same rows, in store order.
TEST_F(LibrarySearch, LargeLibraryKeepsStoreOrder) {
    std::vector<int> expected;
    for (int i = 0; i < 25000; i++) {
        bool hit = i % 7 == 0;
        int id = add({{TagTitle, hit ? "Matching Song" : "Other Song"}, {TagYear, "2001"}},
                     [i](auto& t) { t.offlineStatus = i % 11 == 0 ? 3 : 0; });
        if (hit && i % 11 != 0) expected.push_back(id);
    }
    db.searchAdvanced(ZUString("match y2001"), list.get());
    EXPECT_EQ(idsOf(list.get()), expected);
    db.searchAdvanced(ZUString("song match"), list.get());  // texts now cached
    EXPECT_EQ(idsOf(list.get()), expected);
}

}  // namespace
