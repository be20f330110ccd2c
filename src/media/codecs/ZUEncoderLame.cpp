#include "media/codecs/ZUEncoderLame.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "media/codecs/ZUPcmFileCodec.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

namespace {
constexpr int kRingBytes = 768000;
constexpr int kOutputBytes = 244052;
constexpr int kBlockFrames = kEngineRate;
constexpr int kInfoTagBytes = 2880;
// MPEG-1 Layer III, the stream written at 44100 Hz: samples per MP3 frame, and what decoders
// leave out at the start: the encoder's delay and their own (a valid info tag tells them so).
constexpr int kSamplesPerMp3Frame = 1152;
constexpr int kEncoderDelay = 576;
constexpr int kDecoderDelay = 529;
constexpr int kMpeg1Layer3Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kMpeg1Rates[4] = {44100, 48000, 32000, 0};
// Fields of the info tag that count the stream: after "Xing" or "Info", the flags, then the
// frames and the bytes; in the encoder's extension after "LAME", the stream's bytes and the
// tag's own checksum (CRC-16 of everything before it).
constexpr size_t kTagFramesAt = 8;
constexpr size_t kTagBytesAt = 12;
constexpr size_t kLameDelayAndPaddingAt = 21;  // 12 bits each
constexpr size_t kLameLengthAt = 28;
constexpr size_t kLameCrcAt = 34;

// The whole MPEG-1 Layer III frames at the start of data.
long long countMp3Frames(const unsigned char* data, long long bytes) {
    long long count = 0;
    for (long long at = 0; at + 4 <= bytes; ++count) {
        const unsigned char* h = data + at;
        const bool mpeg1Layer3 = h[0] == 0xFF && (h[1] & 0xFE) == 0xFA;
        const int kbps = kMpeg1Layer3Kbps[h[2] >> 4];
        const int rate = kMpeg1Rates[(h[2] >> 2) & 3];
        if (!mpeg1Layer3 || kbps == 0 || rate == 0) break;
        at += 144000LL * kbps / rate + ((h[2] >> 1) & 1);
        if (at > bytes) break;
    }
    return count;
}

uint16_t crc16(const unsigned char* data, size_t bytes) {
    uint16_t crc = 0;
    for (size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

void putBigEndian(unsigned char* at, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

// Where a marker starts in the tag, or npos.
size_t findIn(const unsigned char* tag, size_t bytes, const char* marker) {
    const std::string text(reinterpret_cast<const char*>(tag), bytes);
    return text.find(marker);
}
// LAME's values: variable bit rate mode "vbr_mtrh", channel modes stereo and mono.
constexpr int kVbrOff = 0;
constexpr int kVbrDefault = 4;
constexpr int kModeStereo = 0;
constexpr int kModeMono = 3;

std::mutex filesMutex;
std::vector<std::string>& libraryFiles() {
    static std::vector<std::string> files = ZULameLibrary::defaultCandidates();
    return files;
}
}  // namespace

void ZUEncoderLame::setLibraryFiles(std::vector<std::string> files) {
    std::lock_guard<std::mutex> hold(filesMutex);
    libraryFiles() = std::move(files);
}

ZUEncoderLame::ZUEncoderLame(int playerId) : ZUCodecBase(playerId), ring_(kRingBytes, true) {
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> hold(filesMutex);
        files = libraryFiles();
    }
    if (!library_.load(files)) return;
    lame_ = library_.lame_init();
    if (!lame_) {
        ZULOG("lame: error on init");
        return;
    }
    ok_ = true;
}

ZUEncoderLame::~ZUEncoderLame() {
    close();
    if (lame_) library_.lame_close(lame_);
}

bool ZUEncoderLame::open(OpenStruct* os) {
    if (!opened_) writeError_ = 0;
    if (!ok_) {
        ZULOG("lame: library not opened/found");
        return false;
    }
    if (opened_ || !os || !os->forWriting) {
        ZULOG("lame: already opened");
        return false;
    }
    const TDSPAudioFormat& f = os->format;
    if (f.channels < 1 || f.channels > 2 || f.bitDepth2 != 16 || f.sampleRate <= 0) {
        ZULOG("lame: unsupported format (%d Hz, %d channels, %d bits)", f.sampleRate, f.channels, f.bitDepth2);
        return false;
    }
    std::string path = os->path.toStdString();
    file_ = CreateRegularFileForWriting(path.c_str(), writeError_);
    if (!file_) {
        ZULOG("lame: output file '%s' not opened", path.c_str());
        return false;
    }
    format_ = f;
    format_.reserved = 0;
    ring_.clear();
    ZULOG("lame encoding at %d Hz, %d channels, %d kbps bitrate, vbr=%d", f.sampleRate, f.channels, bitrate_, vbr_);
    if (!applySettings()) {
        ZULOG("lame: encoder settings refused");
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    output_.assign(kOutputBytes, 0);
    block_.assign(static_cast<size_t>(kBlockFrames) * f.channels * 2, 0);
    framesEncoded_ = 0;
    fileBytes_ = 0;
    mp3FramesInFile_ = 0;
    writeError_ = 0;
    opened_ = true;
    return true;
}

bool ZUEncoderLame::applySettings() {
    const ZULameLibrary& l = library_;
    l.lame_set_error_protection(lame_, 0);
    l.lame_set_num_channels(lame_, format_.channels);
    l.lame_set_in_samplerate(lame_, format_.sampleRate);
    l.lame_set_out_samplerate(lame_, format_.sampleRate);
    l.lame_set_disable_reservoir(lame_, 1);
    l.lame_set_padding_type(lame_, 0);
    l.lame_set_bWriteVbrTag(lame_, 1);
    if (vbr_) {
        l.lame_set_VBR(lame_, kVbrDefault);
        l.lame_set_VBR_q(lame_, 2);
    } else {
        l.lame_set_VBR(lame_, kVbrOff);
        l.lame_set_brate(lame_, bitrate_);
    }
    l.lame_set_mode(lame_, format_.channels == 1 ? kModeMono : kModeStereo);
    return l.lame_init_params(lame_) >= 0;
}

int ZUEncoderLame::putSamples(const char* buffer, int frames) {
    // Once the file took no more, nothing more counts as recorded.
    if (!opened_ || !buffer || frames <= 0 || writeError_) return 0;
    int frameBytes = format_.channels * 2;
    if (!ring_.putBlock(buffer, frames * frameBytes)) {
        ZULOG("lame: input buffer full");
        return 0;
    }
    while (ring_.getUsed() >= static_cast<int>(block_.size())) {
        ring_.getBlock(block_.data(), static_cast<int>(block_.size()), 0);
        if (!encodeBlock(kBlockFrames, "lame: output file write error")) return 0;
    }
    return frames;
}

bool ZUEncoderLame::encodeBlock(int frames, const char* errorText) {
    short* pcm = reinterpret_cast<short*>(block_.data());
    int bytes = format_.channels == 1
                    ? library_.lame_encode_buffer(lame_, pcm, pcm, frames, output_.data(), kOutputBytes)
                    : library_.lame_encode_buffer_interleaved(lame_, pcm, frames, output_.data(), kOutputBytes);
    if (bytes < 0) {
        ZULOG("lame: encoding error %d", bytes);
        return false;
    }
    if (!writeOutput(bytes, errorText)) return false;
    framesEncoded_ += frames;
    return true;
}

bool ZUEncoderLame::writeOutput(int bytes, const char* errorText) {
    if (writeError_) return false;
    if (bytes <= 0) return true;
    const auto* data = reinterpret_cast<const char*>(output_.data());
    const size_t done = ZUWriteToFile(file_, data, static_cast<size_t>(bytes), writeError_);
    if (done == static_cast<size_t>(bytes)) {
        fileBytes_ += bytes;
        mp3FramesInFile_ += countMp3Frames(output_.data(), bytes);
        return true;
    }
    // The encoder hands whole frames: the file ends with the last output that fitted whole.
    if (done > 0 && ftruncate(fileno(file_), static_cast<off_t>(fileBytes_)) != 0)
        ZULOG("lame: the part frame at the end could not be cut off");
    ZULOG("%s", errorText);
    return false;
}

float ZUEncoderLame::getSeconds() {
    if (!opened_ || format_.sampleRate <= 0) return 0.0f;
    if (!writeError_) return static_cast<float>(framesEncoded_) / static_cast<float>(format_.sampleRate);
    const long long audioFrames = std::max(0LL, mp3FramesInFile_ - 1);  // the first holds the info tag
    const long long samples = audioFrames * kSamplesPerMp3Frame - kEncoderDelay - kDecoderDelay;
    return static_cast<float>(std::max(0LL, samples)) / static_cast<float>(format_.sampleRate);
}

void ZUEncoderLame::close() {
    if (!opened_) return;
    // The last part-block is encoded too, so a recording keeps its final second.
    int frameBytes = format_.channels * 2;
    int rest = ring_.getUsed() / frameBytes;
    // After a write error nothing more reaches the file: the encoder ends where the file does.
    bool written = writeError_ == 0;
    if (written && rest > 0) {
        ring_.getBlock(block_.data(), rest * frameBytes, 0);
        written = encodeBlock(rest, "lame: output file write error");
    }
    if (written) {
        int bytes = library_.lame_encode_flush(lame_, output_.data(), kOutputBytes);
        // The flush is the end of the file: it must reach the disk, not only the stream's buffer.
        written = writeOutput(bytes, "lame: output file write error (flush)");
        if (written && std::fflush(file_) != 0) {
            ZULOG("lame: output file write error (flush)");
            written = false;
        }
    }
    // A file cut short gets its info tag too, counting what it holds: players read its length
    // there and would guess it from the bit rate of its first frames otherwise.
    writeInfoTag();
    // Even after a write error the encoder closes, so the next recording can start.
    finish();
}

void ZUEncoderLame::writeInfoTag() {
    if (!library_.lame_get_lametag_frame) return;
    unsigned char tag[kInfoTagBytes];
    size_t bytes = library_.lame_get_lametag_frame(lame_, tag, sizeof tag);
    // The tag takes the place of the first frame, which the encoder left for it.
    if (bytes == 0 || bytes > sizeof tag || static_cast<long long>(bytes) > fileBytes_) return;
    if (writeError_ && !fitInfoTagToFile(tag, bytes)) {
        ZULOG("lame: the info tag of the file cut short is not the one known: not written");
        return;
    }
    if (std::fflush(file_) != 0 || pwrite(fileno(file_), tag, bytes, 0) != static_cast<ssize_t>(bytes))
        ZULOG("lame: output file write error (infotag)");
}

bool ZUEncoderLame::fitInfoTagToFile(unsigned char* tag, size_t bytes) const {
    size_t xing = findIn(tag, bytes, "Xing");
    if (xing == std::string::npos) xing = findIn(tag, bytes, "Info");
    const size_t lame = findIn(tag, bytes, "LAME");
    // Frames and bytes counted (flags 1 and 2), and the encoder's extension after them.
    if (xing == std::string::npos || lame == std::string::npos || lame < xing || lame + kLameCrcAt + 2 > bytes ||
        (tag[xing + 7] & 3) != 3)
        return false;
    putBigEndian(tag + xing + kTagFramesAt, static_cast<uint64_t>(std::max(0LL, mp3FramesInFile_ - 1)), 4);
    putBigEndian(tag + xing + kTagBytesAt, static_cast<uint64_t>(fileBytes_), 4);
    putBigEndian(tag + lame + kLameLengthAt, static_cast<uint64_t>(fileBytes_), 4);
    // The file ends on the last frame that reached it: nothing there is padding.
    tag[lame + kLameDelayAndPaddingAt + 1] &= 0xF0;
    tag[lame + kLameDelayAndPaddingAt + 2] = 0;
    putBigEndian(tag + lame + kLameCrcAt, crc16(tag, lame + kLameCrcAt), 2);
    return true;
}

void ZUEncoderLame::finish() {
    // The library takes its settings once per handle: the next recording gets a fresh one.
    library_.lame_close(lame_);
    lame_ = library_.lame_init();
    if (!lame_) {
        ZULOG("lame: error on init");
        ok_ = false;
    }
    if (std::fclose(file_) != 0) ZULOG("lame: output file write error");
    file_ = nullptr;
    output_.clear();
    output_.shrink_to_fit();
    block_.clear();
    block_.shrink_to_fit();
    ring_.clear();
    opened_ = false;
    framesEncoded_ = 0;
}
