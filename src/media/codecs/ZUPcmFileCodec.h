#pragma once
// What the WAV and AIFF codecs share: an uncompressed file of interleaved samples behind a
// header. Subclasses write, read and complete their header; samples pass through untouched.
// Used by one thread at a time.

#include "media/codecs/ZUCodecBase.h"

#include <cstdio>

class ZUPcmFileCodec : public ZUCodecBase {
public:
    explicit ZUPcmFileCodec(int playerId) : ZUCodecBase(playerId) {}
    ~ZUPcmFileCodec() override = default;

    bool open(OpenStruct* os) override;
    int getSamples(char* buffer, int frames, int startFrame) override;
    int putSamples(const char* buffer, int frames) override;
    void close() override;
    bool canOpenStream() override { return false; }
    int getWriteError() const override { return writeError_; }

protected:
    virtual bool acceptsPath(const ZUString& path) = 0;
    // With the write file open and the format set; writes the header as it stands at open.
    virtual bool writeHeader() = 0;
    // With the read file open at its start: checks the header, sets format_ and dataOffset_.
    virtual bool readHeader() = 0;
    // At the close of a written file: the sizes that are known only now.
    virtual bool completeHeader() = 0;
    // The most sample data the header's 32-bit sizes can count.
    virtual unsigned maxDataBytes() const = 0;
    // Subclasses call this from their destructor, while their header functions still exist.
    void closeFile() { close(); }

    bool opened_ = false;
    bool forWriting_ = false;
    int frameBytes_ = 1;
    int position_ = 0;
    int rate_ = 0;
    int framesWritten_ = 0;
    int writeError_ = 0;
    long dataOffset_ = 0;
    TDSPAudioFormat format_;
    FILE* readFile_ = nullptr;
    FILE* writeFile_ = nullptr;

private:
    bool openForWriting(OpenStruct* os);
    bool openForReading(OpenStruct* os);
};

// Writes a 32-bit value at offset, for the header sizes patched at close.
bool ZUPatchFile32(FILE* file, long offset, const unsigned char bytes[4]);
// Writes the bytes straight to the file's descriptor, after what its stream buffered, so that
// what is counted has reached the file (a stream buffer only fails once it is flushed). The
// bytes written; fewer than size with error set to the reason when the file took no more.
size_t ZUWriteToFile(FILE* file, const char* bytes, size_t size, int& error);
