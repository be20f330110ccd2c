/*
 * Does the frame counting and file access for uncompressed sample files, leaving the header to the
 * subclass. open has the header read or written first, which fixes dataOffset_ and the frame size
 * that later offsets are computed from. Reads go through the stdio stream, but samples are written
 * straight to its descriptor, so the stream is flushed before them. A write error blocks further
 * writes and stays readable after close, until the next open.
 */
#include "media/codecs/ZUPcmFileCodec.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Flushing first keeps buffered bytes from landing on top of the patch later. pwrite leaves the
// file position where it was, so data can still be appended.
bool ZUPatchFile32(FILE* file, long offset, const unsigned char bytes[4]) {
    return std::fflush(file) == 0 && pwrite(fileno(file), bytes, 4, offset) == 4;
}

size_t ZUWriteToFile(FILE* file, const char* bytes, size_t size, int& error) {
    if (std::fflush(file) != 0) {
        error = errno ? errno : EIO;
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        // write may take only part of the bytes, so the loop goes on from what was accepted.
        const ssize_t n = ::write(fileno(file), bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing sets no errno, so it is reported as a full disk rather
            // than as no error.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    return done;
}

bool ZUPcmFileCodec::open(OpenStruct* os) {
    if (!opened_) writeError_ = 0;
    if (opened_ || !os || !acceptsPath(os->path)) return false;
    return os->forWriting ? openForWriting(os) : openForReading(os);
}

bool ZUPcmFileCodec::openForWriting(OpenStruct* os) {
    const TDSPAudioFormat& f = os->format;
    // Bits are rounded up to whole bytes: 16 gives 2, 20 and 24 both give 3.
    int sampleBytes = (f.bitDepth2 + 7) / 8;
    if (f.channels <= 0 || sampleBytes <= 0 || f.sampleRate <= 0) return false;
    writeFile_ = CreateRegularFileForWriting(os->path.toFileSystem().c_str(), writeError_);
    if (!writeFile_) return false;
    format_ = f;
    format_.reserved = 0;
    // Cleared so that a header failure that sets no errno is reported as EIO, not as some earlier
    // call's error.
    errno = 0;
    if (!writeHeader() || std::fflush(writeFile_) != 0) {
        writeError_ = errno ? errno : EIO;
        std::fclose(writeFile_);
        writeFile_ = nullptr;
        return false;
    }
    dataOffset_ = std::ftell(writeFile_);
    frameBytes_ = f.channels * sampleBytes;
    rate_ = f.sampleRate;
    position_ = 0;
    framesWritten_ = 0;
    writeError_ = 0;
    forWriting_ = true;
    opened_ = true;
    return true;
}

bool ZUPcmFileCodec::openForReading(OpenStruct* os) {
    readFile_ = std::fopen(os->path.toFileSystem().c_str(), "rb");
    if (!readFile_) return false;
    // readHeader may leave the stream anywhere, so it is moved to the first sample for reads that
    // carry on from the current position.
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

// A startFrame of -1 carries on where the last read ended. Otherwise, with data at 44 and 4-byte
// frames, frame 100 is read from byte 444. Returns whole frames, fewer at the end of the file.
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
    if (!opened_ || !forWriting_ || !buffer || frames <= 0 || writeError_) return 0;
    const size_t frameBytes = static_cast<size_t>(frameBytes_);
    // Past what the header can count, its sizes would wrap and the file would play as a few seconds.
    const long long room = static_cast<long long>(maxDataBytes() / frameBytes) - framesWritten_;
    // A request that fits in part is still written up to the limit; the error set here makes the
    // following calls return 0.
    if (room < frames) {
        ZULOG("%s: the file holds as much as its header can count: no more is written", getCodecName());
        writeError_ = EFBIG;
        if (room <= 0) return 0;
    }
    frames = static_cast<int>(std::min<long long>(frames, room));
    const size_t want = frameBytes * static_cast<size_t>(frames);
    const size_t done = ZUWriteToFile(writeFile_, buffer, want, writeError_);
    // Only whole frames count: 1022 bytes written at 4 a frame make 255 frames, and the 2 bytes
    // left over are cut off below.
    const int whole = static_cast<int>(done / frameBytes);
    position_ += whole;
    framesWritten_ += whole;
    // A part frame at the end would shift every later sample: the data ends on the last whole frame.
    if (done % frameBytes != 0 &&
        ftruncate(fileno(writeFile_), dataOffset_ + static_cast<off_t>(framesWritten_) * frameBytes_) != 0)
        ZULOG("%s: the part frame at the end could not be cut off", getCodecName());
    return whole;
}

void ZUPcmFileCodec::close() {
    if (!opened_) return;
    if (forWriting_) {
        // Must come before fclose, as the sizes are patched into the open file. fclose can fail
        // too, when it flushes, so its result counts as well.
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
