#pragma once
// Writes MP3 files through the LAME library, which is loaded at run time (ZULameLibrary).
// Without a complete library isOk() is false and MP3 recording is not offered.
// putSamples runs on the recorder's thread; open and close on the thread that starts and
// stops recording, never at the same time as putSamples. Not for the audio thread: it
// encodes and writes to the file.

#include "base/common/ZURingBuffer.h"
#include "media/codecs/ZUCodecBase.h"
#include "media/codecs/ZULameLibrary.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ZUEncoderLame : public ZUCodecBase {
public:
    explicit ZUEncoderLame(int playerId);
    ~ZUEncoderLame() override;

    // The library files later encoders try, in order; tests point this elsewhere.
    static void setLibraryFiles(std::vector<std::string> files);

    bool isOk() const { return ok_; }
    void setBitrate(int kbps) { bitrate_ = kbps; }
    void setIsVBR(int vbr) { vbr_ = vbr; }

    bool open(OpenStruct* os) override;
    int getSamples(char*, int, int) override { return 0; }
    int putSamples(const char* buffer, int frames) override;
    bool getNeedEndianConversion() override { return false; }
    // The seconds encoded; once a write failed, the seconds the file holds, as a decoder plays
    // them (what reached the file, less the encoder's and the decoder's delay).
    float getSeconds() override;
    void close() override;
    const char* getCodecName() override { return "lamenc"; }
    bool canOpenStream() override { return false; }
    int getWriteError() const override { return writeError_; }

private:
    bool applySettings();
    bool encodeBlock(int frames, const char* errorText);
    bool writeOutput(int bytes, const char* errorText);
    void writeInfoTag();
    // The info tag of a file cut short: counts what reached the file. False when its layout is
    // not the one known.
    bool fitInfoTagToFile(unsigned char* tag, size_t bytes) const;
    void finish();

    ZULameLibrary library_;
    bool ok_ = false;
    lame_t lame_ = nullptr;
    bool opened_ = false;
    int bitrate_ = 128;
    int vbr_ = 0;
    TDSPAudioFormat format_;
    ZURingBuffer ring_;
    std::vector<char> block_;
    std::vector<unsigned char> output_;
    int framesEncoded_ = 0;
    FILE* file_ = nullptr;
    long long fileBytes_ = 0;        // what reached the file
    long long mp3FramesInFile_ = 0;  // the same in MP3 frames, the info tag's frame first
    int writeError_ = 0;
};
