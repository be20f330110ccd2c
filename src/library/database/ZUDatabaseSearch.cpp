// The library's plain and word search.

#include "library/database/ZUDatabase.h"
#include "library/database/ZUList.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

// Lower-cased text in the one form both sides of the word search take, so that texts that
// read the same match: an accent stored as a letter and a combining mark matches the same
// accent typed as one character, and a final sigma (which lower-casing gives a capital sigma
// at the end of a word, so also at the end of a query being typed) matches the plain sigma.
std::u16string searchForm(ZUString text) {
    text.makeLowercase();
    const std::u16string& units = text.units();
    // Below U+0300 nothing composes or changes form: most tags end here.
    if (std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x300; })) return units;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString composed;
    if (U_SUCCESS(status))
        composed = nfc->normalize(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())), status);
    std::u16string result =
        U_SUCCESS(status) ? std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length())) : units;
    std::replace(result.begin(), result.end(), u'\u03c2', u'\u03c3');
    return result;
}

}  // namespace

void ZUDatabase::setSearchInMiddleOfWords(bool on) {
    searchInMiddleOfWords_ = on;
}

void ZUDatabase::searchResult(ZUList* list, const std::vector<int>& ids) {
    std::vector<TZUListTrack> rows(ids.size());
    for (size_t i = 0; i < ids.size(); i++)
        rows[i].trackId = ids[i];
    list->setContentFrom(&rows);
}

void ZUDatabase::search(const ZUString& text, ZUList* list) {
    if (!list) return;
    std::vector<int> ids;
    {
        ZUSharedLock shared(lock_);
        records_.forEach([&](const TZUDatabaseTrack& t) {
            if (isSearchable(t) && (t.tags[TagArtist].containsNoCase(text) || t.tags[TagTitle].containsNoCase(text)))
                ids.push_back(t.id);
        });
    }
    searchResult(list, ids);
}

void ZUDatabase::buildSearchText(TZUDatabaseTrack* t) {
    static const int kParts[] = {TagArtist, TagTitle, TagAlbum, TagComment, TagGenre, TagTempo, TagKey, TagYear};
    static const char16_t* const kPrefixes[] = {u" ", u" ", u" ", u" ", u" ", u" b", u" k", u" y"};
    std::u16string text;
    for (int i = 0; i < 8; i++) {
        text += kPrefixes[i];
        text += t->tags[kParts[i]].units();
    }
    t->searchText = ZUString(searchForm(ZUString(std::move(text))));
}

bool ZUDatabase::filterItemUsingCurrentSearch(TZUDatabaseTrack* t) {
    if (wordCount_ == 0) return true;
    if (newFlag_ && t->isNew) return true;
    if (t->searchText.isEmpty()) buildSearchText(t);
    const std::u16string& text = t->searchText.units();
    for (int i = 0; i < wordCount_; i++)
        if (!words_[i].foundIn(text)) return false;
    return true;
}

void ZUDatabase::scanForCurrentSearch(std::vector<int>& ids) {
    // A large library is scanned in a few slices at once: each slice only reads the
    // search state and writes the search texts of its own records.
    const size_t chunks = records_.chunkCount();
    size_t slices = records_.size() < kParallelSearchTracks ? 1 : std::thread::hardware_concurrency();
    slices = std::max<size_t>(1, std::min({slices, kMaxSearchThreads, chunks}));
    std::vector<std::vector<int>> found(slices);
    auto scan = [&](size_t slice) {
        records_.forEachInChunks(chunks * slice / slices, chunks * (slice + 1) / slices, [&](TZUDatabaseTrack& t) {
            if (isSearchable(t) && filterItemUsingCurrentSearch(&t)) found[slice].push_back(t.id);
        });
    };
    std::vector<std::thread> helpers;
    for (size_t slice = 1; slice < slices; slice++) {
        try {
            helpers.emplace_back(scan, slice);
        } catch (const std::system_error&) {
            scan(slice);  // no thread to spare: this one does the slice
        }
    }
    scan(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::vector<int>& part : found)
        ids.insert(ids.end(), part.begin(), part.end());
}

void ZUDatabase::searchAdvanced(ZUString query, ZUList* list) {
    if (!list) return;
    std::vector<int> ids;
    {
        // Exclusive: the search state and the records' search texts are written.
        ZUExclusiveLock exclusive(lock_);
        query.trim();
        query_ = ZUString(searchForm(query));
        wordCount_ = 0;
        const std::u16string& q = query_.units();
        size_t pos = 0;
        while (wordCount_ < kMaxSearchWords) {
            while (pos < q.size() && q[pos] == u' ')
                pos++;
            if (pos >= q.size()) break;
            size_t end = q.find(u' ', pos);
            if (end == std::u16string::npos) end = q.size();
            std::u16string word = q.substr(pos, end - pos);
            words_[wordCount_++] = ZUWordFinder(std::move(word), !searchInMiddleOfWords_);
            pos = end;
        }
        newFlag_ = q == u"new";
        scanForCurrentSearch(ids);
    }
    searchResult(list, ids);
}
