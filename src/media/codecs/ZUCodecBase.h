#pragma once
// The one interface every audio file reader and writer implements. Readers deliver raw
// interleaved samples in the file's own format; writers take raw interleaved samples.
// A codec object belongs to one thread at a time (its player's loading thread).

#include "base/common/ZUString.h"
#include "signal/dspcore/TDSPAudioFormat.h"

#include <cstdint>
#include <istream>

class ZUCodecBase {
public:
    // What a codec is opened with.
    struct OpenStruct {
        // File path or service address; the master decoder may rewrite it (karaoke companions).
        ZUString path;
        // Kept by the opener with the track; no codec reads it.
        ZUString linkedPath;
        // When set, the data is read from this stream instead of the path (not owned).
        std::istream* stream = nullptr;
        bool forWriting = false;
        // In: the requested format. After a reader's open: the file's own format.
        TDSPAudioFormat format;
        // Carried for the deck; codecs ignore it.
        bool playAfterLoading = false;
    };

    explicit ZUCodecBase(int playerId) : playerId_(playerId) {}
    virtual ~ZUCodecBase() = default;
    ZUCodecBase(const ZUCodecBase&) = delete;
    ZUCodecBase& operator=(const ZUCodecBase&) = delete;

    virtual bool open(OpenStruct* os) = 0;
    // Frames delivered; a start frame of -1 continues from the current position.
    virtual int getSamples(char* buffer, int frames, int startFrame) = 0;
    virtual int putSamples(const char* buffer, int frames) = 0;
    // Whether getSamples' raw samples are byte-swapped against the host.
    virtual bool getNeedEndianConversion() = 0;
    virtual float getSeconds() = 0;
    virtual void close() = 0;
    virtual const char* getCodecName() = 0;
    virtual void announceSeekToSample(int sample, bool flag) {}
    virtual bool canOpenStream() = 0;
    // Why a writer took fewer frames than it was given (an errno value, ENOSPC for a full
    // disk); 0 while every write succeeded. What it took is in the file, ending on a whole frame.
    // After an open for writing that failed: why its file could not be made (an errno value or
    // kNotARegularFile, base/common/ZUFileSystem.h).
    virtual int getWriteError() const { return 0; }
    // A reader's frames (at the file's rate) that it read since the open and could not decode
    // (damaged packets); 0 for readers that cannot tell.
    virtual int64_t getLostFrames() const { return 0; }
    // A reader's frames (at the file's rate) of the longest stretch it decoded with nothing lost
    // in it; 0 for readers that cannot tell (and lose nothing).
    virtual int64_t getLongestSoundRun() const { return 0; }

    int getPlayerId() const { return playerId_; }

protected:
    int playerId_;
};
