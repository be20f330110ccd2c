// Streaming a service song into a deck, and the deck's play events.
#include "base/common/ZULogging.h"
#include "library/database/TZUDatabaseTrack.h"
#include "media/pulselocker/pl/JSONErrors.h"
#include "media/pulselocker/pl/NetErrors.h"
#include "media/pulselocker/pl/Root.h"
#include "media/pulselocker/pl/StorageErrors.h"
#include "media/pulselocker/zu_pl/StorageStrategy.h"
#include "program/pulselocker_service/ZUPulselocker.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Seeks shorter than this are not reported.
constexpr int kMinSeekMs = 250;
// sendPlayEvent multiplies deck positions by this before building a pl::Duration: 1500 ms becomes
// 1500000.
constexpr int kMicrosecondsPerMs = 1000;
// The library's error classes (pl/*Errors.cpp) and request error numbers.
constexpr uint32_t kOfflineClass = 0x0F410000;
constexpr uint32_t kNetClass = 0x0F400000;
constexpr uint32_t kApiClass = 0x0F510000;
constexpr uint32_t kRequestClass = 0x0F500000;
constexpr uint32_t kStorageClass = 0x0F300000;
constexpr uint32_t kNotFoundClass = 0x0F310000;
// These numbers count only under kRequestClass; under kApiClass the same field is read as an HTTP
// status.
constexpr int64_t kNoServiceAddress = 1;
constexpr int64_t kNobodySignedIn = 2;
constexpr int64_t kMediaAddressRefused = 4;

// "2.5 KB/s", "22 KB/s", "3 B/s".
std::string rateText(double bytesPerSecond) {
    char text[32];
    // A KB is 1000 bytes here, and the unit is picked before rounding: 9960 B/s is 9.96, still
    // below 10, and prints as "10.0 KB/s".
    const double kb = bytesPerSecond / 1000.0;
    if (kb < 1.0)
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    else if (kb < 10.0)
        std::snprintf(text, sizeof text, "%.1f KB/s", kb);
    else
        std::snprintf(text, sizeof text, "%.0f KB/s", kb);
    return text;
}
}  // namespace

// Picks the text by error class first, then by code within the class. loadSong and songStep also
// pass the result to plSaysUnreachable to decide whether to call serviceUnanswered, so a change of
// wording here can change more than what the user reads.
std::string plReadableError(const pl::Error& error) {
    switch (error.classCode()) {
        case kOfflineClass:
            return kPlUnreachableText;
        case kNetClass:
            return kPlNotAnsweringText;
        case pl::net::SlowAnswerError::kClassCode:
            return "Pulselocker answered too slowly";
        case pl::MediaTooSlowError::kClassCode:
            // The two rates exist only on the derived type; if the cast fails, the sentence
            // without numbers is used.
            if (const auto* slow = dynamic_cast<const pl::MediaTooSlowError*>(&error))
                return "Pulselocker sends the song too slowly: " + rateText(slow->sentBytesPerSecond()) + " of the " +
                       rateText(slow->neededBytesPerSecond()) + " it needs";
            return "Pulselocker sends the song too slowly";
        case kApiClass: {
            const int status = static_cast<int>(error.code());
            if (status == 404) return "Not found on Pulselocker";
            if (status == 401 || status == 403) return kPlSignInAgainText;
            if (status == 429) return "Pulselocker is busy, try again later";
            return "Pulselocker error (HTTP " + std::to_string(status) + ")";
        }
        case kRequestClass:
            if (error.code() == kNoServiceAddress) return "No Pulselocker address is set";
            if (error.code() == kNobodySignedIn) return kPlSignedOutText;
            if (error.code() == kMediaAddressRefused) return "The song's address from Pulselocker cannot be used";
            if (error.code() == pl::MediaManager::kStalledError) return "Pulselocker stopped sending the song";
            if (error.code() == pl::MediaManager::kRefusedError) return "Pulselocker refused the song";
            // Every request code not matched above ends here.
            return "Pulselocker did not answer in time";
        case kStorageClass:
        case kNotFoundClass:
            return "The song could not be stored";
        case pl::AbandonedError::kClassCode:
        case pl::CancellationError::kClassCode:
            return "Cancelled";
        default:
            return "The song could not be loaded";
    }
}

// Goes by class alone, except that a missing service address gets its own advice.
std::string plErrorAdvice(const pl::Error& error) {
    switch (error.classCode()) {
        case kOfflineClass:
        case kNetClass:
            return "Check the connection, then try again.";
        case kRequestClass:
            if (error.code() == kNoServiceAddress)
                return "Name Pulselocker's address in DRAVIK_SERVICE_URL, then start the program again.";
            return "Try again in a moment.";
        default:
            return "Try again later.";
    }
}

// Raising the slot's load number makes the callbacks of the earlier load stale, since each
// compares its own number first. Takes the slot's mutex, which is not recursive, so the caller
// must not hold it.
void ZUPulselocker::cancelAndDestroySong(int deck) {
    if (deck < 0 || deck >= kDecks) {
        ZULOG("error: deck number not valid");
        return;
    }
    // Declared outside the locked block so that the swapped-out objects outlive the lock.
    std::shared_ptr<pl::SongMedia> media;
    std::shared_ptr<pl::Cancel> cancel;
    {
        DeckSlot& slot = decks[deck];
        std::lock_guard<std::mutex> lock(slot.mutex);
        ++slot.load;
        media.swap(slot.media);
        cancel.swap(slot.cancel);
    }
    // Called once the lock is released, so a callback waiting for this slot's mutex is not held up
    // by the cancelling.
    if (cancel) cancel->cancel();
    // The media goes here, outside the slot's lock.
}

// Looks for the song's data in the local store, then among the search results, then at the
// service; each way leads to songStep, which starts the media. Failures reach done as a null
// buffer with a text.
void ZUPulselocker::loadSong(int deck, const std::string& url, DoneCallback done, ProgressCallback progress) {
    if (deck < 0 || deck >= kDecks) {
        ZULOG("error: deck number not valid");
        if (done) done(nullptr, "", false);
        return;
    }
    if (!userLoggedIn || !root) {
        ZULOG("error: user not logged in");
        if (done) done(nullptr, kPlSignedOutText, true);
        return;
    }
    // Comes before the address is checked, so even an address that is refused below stops the
    // deck's previous song.
    cancelAndDestroySong(deck);
    const long long songId = plSongIdFromPath(url);
    if (songId < 0) {
        ZULOG("error: loadSong: not a service song address");
        if (done) done(nullptr, "Not a Pulselocker song", true);
        return;
    }
    // The service ended the session: only what this computer keeps can play.
    if (signInRefused && !hasOfflineCopy(songId)) {
        ZULOG("error: loadSong: the service ended the session and the song is not on this computer");
        if (done) done(nullptr, kPlSignInAgainText, true);
        return;
    }
    unsigned load;
    {
        std::lock_guard<std::mutex> lock(decks[deck].mutex);
        // The number this load's callbacks carry. With the slot at 6, the cancel above made it 7
        // and this makes it 8; the next loadSong moves it on, and callbacks holding 8 then do
        // nothing.
        load = ++decks[deck].load;
    }
    // done runs under the slot's lock, so no cancel can slip in between the check and the call.
    // For the same reason done must not call loadSong or cancelAndDestroySong for this deck on the
    // same thread: it would lock the mutex twice.
    auto serviceError = [this, deck, load, done](const pl::Error& e) {
        ZULOG("loadSongMedia cannot get song error '%s'", e.toString().c_str());
        DeckSlot& slot = decks[deck];
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.load != load || !done) return;
        const std::string said = plReadableError(e);
        if (plSaysUnreachable(said)) serviceUnanswered();
        done(nullptr, said, true);
    };
    // Captures by reference because it runs only inside this call; the callbacks given to getSong
    // copy what they need, as they may run after loadSong has returned.
    auto fromService = [&] {
        // A song the search has just shown needs no second answer from the service.
        if (std::optional<pl::SongPartial> shown = searchedSong(songId)) {
            songStep(deck, load, *shown, done, progress);
            return;
        }
        root->getSong(
            songId, pl::http::Lane::Deck,
            [this, deck, load, done, progress](const pl::SongPartial& song) {
                songStep(deck, load, song, done, progress);
            },
            serviceError);
    };
    try {
        // A missing or unreadable entry falls back to the service, while other library errors are
        // reported. songStep is inside the try too, so what it throws meets the same handlers.
        pl::SongPartial song = pl::content::Cache::getSong(*storageStrategy, songId);
        songStep(deck, load, song, done, progress);
    } catch (const pl::storage::NotFoundError&) {
        fromService();
    } catch (const pl::json::AccessError&) {
        fromService();  // kept in a shape that is no song
    } catch (const pl::json::ShapeError&) {
        fromService();
    } catch (const pl::Error& e) {
        serviceError(e);
    }
}

void ZUPulselocker::songStep(int deck, unsigned load, const pl::SongPartial& song, DoneCallback done,
                             ProgressCallback progress) {
    DeckSlot& slot = decks[deck];
    // Shared between the slot, through which cancelAndDestroySong reaches it, and the callbacks
    // that stop the load when progress returns false.
    auto cancel = std::make_shared<pl::Cancel>();
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        // Checked and stored under one hold: a cancel that came earlier has changed the number,
        // and one that comes later finds this token in the slot.
        if (slot.load != load) return;  // cancelled or superseded meanwhile
        slot.cancel = cancel;
    }
    // A song asked for by its address alone is known to the library from here on, so that the
    // deck that opens it names it.
    if (ZUPulselocker::library) addPLSongToListAs(ZUPulselocker::library, song, nullptr, kOfflineLocalFile);
    pl::Root* library = root.get();
    if (!library) return;
    // Every callback acts only while its load is still the deck's.
    library->loadSongMedia(
        song, *cancel,
        [this, deck, load, cancel, progress](const std::shared_ptr<pl::SongMedia>& media) {
            ZULOG("loadSongMedia started");
            DeckSlot& s = decks[deck];
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.load != load) return;
            // From here on sendPlayEvent can report events, even while the song is still loading.
            s.media = media;
            if (progress && !progress(0.0f)) cancel->cancel();
        },
        [this, deck, load, cancel, progress](long long, long long stored, long long size) {
            DeckSlot& s = decks[deck];
            std::lock_guard<std::mutex> lock(s.mutex);
            // Without a known size there is no fraction to report, and the division below would be
            // by zero.
            if (s.load != load || size <= 0) return;
            if (progress && !progress(static_cast<float>(stored) / static_cast<float>(size))) cancel->cancel();
        },
        [this, deck, load, done] {
            ZULOG("loadSongMedia fully loaded");
            DeckSlot& s = decks[deck];
            // Handed over under the slot's lock: no cancel can drop the media in between.
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.load != load || !s.media) return;
            if (done) done(s.media->bufferData(), "", false);
        },
        [this, deck, load, done](const pl::Error& e) {
            ZULOG("loadSongMedia error '%s'", e.toString().c_str());
            DeckSlot& s = decks[deck];
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.load != load || !done) return;
            const std::string said = plReadableError(e);
            if (plSaysUnreachable(said)) serviceUnanswered();
            // The last argument is false for an abandoned load and true for every other error.
            done(nullptr, said, e.classCode() != pl::AbandonedError::kClassCode);
        });
}

// Positions are in milliseconds, and toMs matters only for a seek. Events with invalid values, or
// for a deck without media, are dropped silently.
void ZUPulselocker::sendPlayEvent(int deck, int type, int positionMs, int toMs) {
    if (deck < 0 || deck >= kDecks || positionMs < 0) return;
    // A seek from 10000 to 10200 is dropped, one to 10250 is reported. Both values are known to be
    // non-negative before the subtraction, so it cannot overflow.
    if (type == kSeek && (toMs < 0 || std::abs(toMs - positionMs) < kMinSeekMs)) return;
    // Relies on kPlay being the lowest and kEject the highest event value; a new type must lie
    // between them and needs its own case below.
    if (type < kPlay || type > kEject) return;
    std::shared_ptr<pl::SongMedia> media;
    {
        std::lock_guard<std::mutex> lock(decks[deck].mutex);
        // The copied pointer keeps the media alive through the calls below, even if the deck drops
        // it meanwhile, without holding the lock during them.
        media = decks[deck].media;
    }
    if (!media) return;
    // Widened before multiplying: one hour is 3600000 ms, and 3600000000 does not fit a 32-bit
    // int.
    const pl::Duration position(static_cast<long long>(positionMs) * kMicrosecondsPerMs);
    switch (type) {
        case kPlay:
            media->playAt(position);
            break;
        case kPause:
            media->pauseAt(position);
            break;
        case kSeek:
            media->seek(position, pl::Duration(static_cast<long long>(toMs) * kMicrosecondsPerMs));
            break;
        case kEject:
            media->ejectAt(position);
            break;
    }
}
