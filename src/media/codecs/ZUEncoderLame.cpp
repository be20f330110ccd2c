#include "media/codecs/ZUEncoderLame.h"

#include "base/common/ZUEngineRate.h"
#include "base/common/ZULogging.h"
#include "media/codecs/ZUPcmFileCodec.h"

#include <unistd.h>

#include <mutex>

namespace {
constexpr int kRingBytes = 768000;
constexpr int kOutputBytes = 244052;
constexpr int kBlockFrames = kEngineRate;
constexpr int kInfoTagBytes = 2880;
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
    file_ = std::fopen(path.c_str(), "wb");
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
    return static_cast<float>(framesEncoded_) / static_cast<float>(format_.sampleRate);
}

void ZUEncoderLame::close() {
    if (!opened_) return;
    // The last part-block is encoded too, so a recording keeps its final second.
    int frameBytes = format_.channels * 2;
    int rest = ring_.getUsed() / frameBytes;
    bool written = true;
    if (rest > 0) {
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
    if (written) writeInfoTag();
    // Even after a write error the encoder closes, so the next recording can start.
    finish();
}

void ZUEncoderLame::writeInfoTag() {
    if (!library_.lame_get_lametag_frame) return;
    unsigned char tag[kInfoTagBytes];
    size_t bytes = library_.lame_get_lametag_frame(lame_, tag, sizeof tag);
    if (bytes == 0 || bytes > sizeof tag) return;
    if (std::fflush(file_) != 0 || pwrite(fileno(file_), tag, bytes, 0) != static_cast<ssize_t>(bytes))
        ZULOG("lame: output file write error (infotag)");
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
