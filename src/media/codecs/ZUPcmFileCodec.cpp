#include "media/codecs/ZUPcmFileCodec.h"

#include "base/common/ZULogging.h"

bool ZUPatchFile32(FILE* file, long offset, const unsigned char bytes[4]) {
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file) == 4;
}

bool ZUPcmFileCodec::open(OpenStruct* os) {
    if (opened_ || !os || !acceptsPath(os->path)) return false;
    return os->forWriting ? openForWriting(os) : openForReading(os);
}

bool ZUPcmFileCodec::openForWriting(OpenStruct* os) {
    const TDSPAudioFormat& f = os->format;
    int sampleBytes = (f.bitDepth2 + 7) / 8;
    if (f.channels <= 0 || sampleBytes <= 0 || f.sampleRate <= 0) return false;
    writeFile_ = std::fopen(os->path.toFileSystem().c_str(), "wb");
    if (!writeFile_) return false;
    format_ = f;
    format_.reserved = 0;
    if (!writeHeader()) {
        std::fclose(writeFile_);
        writeFile_ = nullptr;
        return false;
    }
    dataOffset_ = std::ftell(writeFile_);
    frameBytes_ = f.channels * sampleBytes;
    rate_ = f.sampleRate;
    position_ = 0;
    framesWritten_ = 0;
    forWriting_ = true;
    opened_ = true;
    return true;
}

bool ZUPcmFileCodec::openForReading(OpenStruct* os) {
    readFile_ = std::fopen(os->path.toFileSystem().c_str(), "rb");
    if (!readFile_) return false;
    if (!readHeader() || std::fseek(readFile_, dataOffset_, SEEK_SET) != 0) {
        std::fclose(readFile_);
        readFile_ = nullptr;
        frameBytes_ = 1;
        return false;
    }
    frameBytes_ = format_.channels * ((format_.bitDepth2 + 7) / 8);
    os->format = format_;
    rate_ = format_.sampleRate;
    position_ = 0;
    forWriting_ = false;
    opened_ = true;
    return true;
}

int ZUPcmFileCodec::getSamples(char* buffer, int frames, int startFrame) {
    if (!opened_ || forWriting_ || !buffer || frames <= 0) return 0;
    if (startFrame != -1) {
        long offset = dataOffset_ + static_cast<long>(startFrame) * frameBytes_;
        if (startFrame < 0 || std::fseek(readFile_, offset, SEEK_SET) != 0) return 0;
        position_ = startFrame;
    }
    size_t read = std::fread(buffer, static_cast<size_t>(frameBytes_), static_cast<size_t>(frames), readFile_);
    position_ += static_cast<int>(read);
    return static_cast<int>(read);
}

int ZUPcmFileCodec::putSamples(const char* buffer, int frames) {
    if (!opened_ || !forWriting_ || !buffer || frames <= 0) return 0;
    size_t written = std::fwrite(buffer, static_cast<size_t>(frameBytes_), static_cast<size_t>(frames), writeFile_);
    position_ += static_cast<int>(written);
    framesWritten_ += static_cast<int>(written);
    return static_cast<int>(written);
}

void ZUPcmFileCodec::close() {
    if (!opened_) return;
    if (forWriting_) {
        bool complete = completeHeader();
        if (std::fclose(writeFile_) != 0) complete = false;
        if (!complete) ZULOG("%s: output file could not be completed", getCodecName());
        writeFile_ = nullptr;
    } else {
        frameBytes_ = 1;
        std::fclose(readFile_);
        readFile_ = nullptr;
    }
    position_ = 0;
    rate_ = 0;
    opened_ = false;
}
