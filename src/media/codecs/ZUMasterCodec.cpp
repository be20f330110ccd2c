/*
 * Puts several decoders behind one reader that delivers samples at the rate and channel count the
 * caller asked for. Opening offers the file to the codecs in order and keeps the first that
 * accepts it, with openIndex_ at -1 while none is open. A read goes from the codec into raw_,
 * where samples are byte-swapped if needed, widened to floats and mapped to the requested channels
 * in place, then copied or resampled to the caller. fileFormat_ describes the codec's output and
 * requestedFormat_ the caller's; the buffers are sized from both at open.
 */
#include "media/codecs/ZUMasterCodec.h"

#include "base/common/ZUFileSystem.h"
#include "base/common/ZULogging.h"
#include "media/codecs/ZUDecoderFFMpeg.h"
#include "signal/dspcore/DSPHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
// Read once in each constructor, so a ZUMasterCodec built before installCodecsLinks has no video
// decoder and doesn't gain one later.
std::atomic<ZUMasterCodec::VideoDecoderFactory> gVideoDecoderFactory{nullptr};
}  // namespace

void installCodecsLinks(const ZUCodecsLinks& links) {
    gVideoDecoderFactory = links.videoDecoder.get();
}

void uninstallCodecsLinks() {
    gVideoDecoderFactory = nullptr;
}

// The order of adding is the order of trying: the video decoder, given only to player ids up to
// 49, comes before the general one.
ZUMasterCodec::ZUMasterCodec(int playerId) {
    VideoDecoderFactory video = gVideoDecoderFactory.load();
    if (playerId <= 49 && video) hasVideoDecoder_ = addCodec(video(playerId));
    addCodec(new ZUDecoderFFMpeg(playerId));
}

// Closing comes first because it still calls the open codec.
ZUMasterCodec::~ZUMasterCodec() {
    close();
    for (int i = codecCount_ - 1; i >= 0; i--)
        delete codecs_[i];
}

// Takes ownership even when it refuses: with the table full, the codec is deleted here. A factory
// that returned null ends up as false in hasVideoDecoder_.
bool ZUMasterCodec::addCodec(ZUCodecBase* codec) {
    if (!codec) return false;
    if (codecCount_ >= kMaxCodecs) {
        delete codec;
        return false;
    }
    codecs_[codecCount_++] = codec;
    return true;
}

// Rewrites os->path to the file that will really be opened. For a zip that is the extracted CDG,
// and an archive without one makes the open fail.
bool ZUMasterCodec::resolveKaraoke(ZUCodecBase::OpenStruct* os) {
    // Only a player with a decoder for CDG graphics takes the companions; the sampler
    // plays the audio file itself.
    if (!hasVideoDecoder_) return true;
    os->path = karaokeCompanionPath(os->path);
    if (os->path.endsWithNoCase("zip")) {
        ZUString cdg = karaoke_.extract(os->path);
        if (cdg.isEmpty()) return false;
        os->path = cdg;
    }
    return true;
}

bool ZUMasterCodec::openFileOrStream(ZUCodecBase::OpenStruct* os, int maxFrames) {
    if (openIndex_ >= 0 || !os) return false;
    const bool service =
        os->path.contains(ZUString("pulselocker://song/")) || os->path.contains(ZUString("ipod-library://item/"));
    // Never a pipe or a device: opening one may wait for ever, holding every player's decoders.
    if (!service && !os->stream && !os->forWriting && !FileIsRegular(os->path) && !os->path.endsWith(ZUString("$")))
        return false;
    if (os->format.sampleRate <= 0 || os->format.channels <= 0 || maxFrames <= 0) {
        ZULOG("error - no output format requested");
        return false;
    }
    if (!os->stream && !resolveKaraoke(os)) return false;
    // Kept aside because a codec's open replaces os->format with the format of the file.
    requestedFormat_ = os->format;

    for (int i = 0; i < codecCount_; i++) {
        ZUCodecBase* codec = codecs_[i];
        if (os->stream && !codec->canOpenStream()) continue;
        if (!codec->open(os)) continue;
        fileFormat_ = os->format;
        // The rate is a divisor in the conversions below, so a codec that reports none is closed
        // and the next one is tried.
        if (fileFormat_.sampleRate <= 0 || fileFormat_.channels <= 0) {
            codec->close();
            continue;
        }
        os->format = requestedFormat_;
        os->format.length =
            CalculateDestinationSamples(fileFormat_.sampleRate, fileFormat_.length, requestedFormat_.sampleRate);
        // The most file frames one read can need: 1024 frames at 44100 Hz from a 48000 Hz file
        // take about 1115, and one more covers rounding.
        const int sourceFrames =
            CalculateDestinationSamples(requestedFormat_.sampleRate, maxFrames, fileFormat_.sampleRate) + 1;
        // Counted in samples of 4 bytes, with the larger channel count, because raw_ holds the
        // block both before and after it is widened to floats and mapped.
        capacity_ = sourceFrames * std::max(fileFormat_.channels, requestedFormat_.channels);
        raw_ = std::make_unique<unsigned char[]>(static_cast<size_t>(capacity_) * 4);
        // getSamplesShort converts through this buffer at the requested rate: a file at a
        // lower rate than asked needs more room than the raw buffer's frames.
        const size_t floatCount = std::max<size_t>(static_cast<size_t>(capacity_) * 2,
                                                   static_cast<size_t>(maxFrames + 1) * requestedFormat_.channels);
        floats_ = std::make_unique<float[]>(floatCount);
        maxFrames_ = maxFrames;
        openIndex_ = i;
        return true;
    }
    ZULOG("no suitable codec found");
    karaoke_.remove();
    return false;
}

bool ZUMasterCodec::validRead(const void* dst, int frames, int startFrame) const {
    // A request above the size announced at open would overrun the buffers.
    return dst && frames >= 256 && frames <= maxFrames_ && startFrame >= 0 && openIndex_ >= 0;
}

void ZUMasterCodec::convertToFloat(int samples) {
    // In place from the last sample to the first, so wider floats never overwrite
    // narrow samples not yet read.
    unsigned char* raw = raw_.get();
    auto put = [raw](int i, float v) { std::memcpy(raw + static_cast<size_t>(i) * 4, &v, 4); };
    switch (fileFormat_.bitDepth2) {
        case 8:
            // 8-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes
            // 0.9921875.
            for (int i = samples - 1; i >= 0; i--)
                put(i, (raw[i] - 128) * 0.0078125f);
            break;
        case 16:
            // Sample i is read at byte 2i and written at 4i, which covers only samples 2i and 2i +
            // 1; going downwards, those have been read already.
            for (int i = samples - 1; i >= 0; i--) {
                int16_t s;
                std::memcpy(&s, raw + static_cast<size_t>(i) * 2, 2);
                put(i, s * 3.0518e-5f);
            }
            break;
        case 24:
            for (int i = samples - 1; i >= 0; i--) {
                myInt24 s;
                std::memcpy(&s, raw + static_cast<size_t>(i) * 3, 3);
                put(i, Int24ToFloat(s));
            }
            break;
        default:
            break;  // already 32-bit floats
    }
}

// Works in place, so direction matters: dropping channels packs frames from the front, adding them
// spreads frames from the back. Added channels repeat the last one of the file: from 2 to 4
// channels, the sources are 0, 1, 1, 1.
void ZUMasterCodec::mapChannels(int frames) {
    const int f = fileFormat_.channels;
    const int c = requestedFormat_.channels;
    float* v = reinterpret_cast<float*>(raw_.get());
    if (f == c) return;
    if (f > c) {
        for (int i = 0; i < frames; i++)
            for (int k = 0; k < c; k++)
                v[i * c + k] = v[i * f + k];
    } else if (f == 1 && c == 2) {
        for (int i = frames - 1; i >= 0; i--)
            v[2 * i] = v[2 * i + 1] = v[i];
    } else {
        for (int i = frames - 1; i >= 0; i--)
            for (int k = c - 1; k >= 0; k--)
                v[i * c + k] = v[i * f + std::min(k, f - 1)];
    }
}

int ZUMasterCodec::getSamples(float* dst, int frames, int startFrame) {
    if (!validRead(dst, frames, startFrame)) return 0;
    const int fileRate = fileFormat_.sampleRate;
    const int rate = requestedFormat_.sampleRate;
    // The codec counts in frames of the file, so both length and start are converted from the
    // requested rate.
    const int n = fileRate == rate ? frames : CalculateDestinationSamples(rate, frames, fileRate);
    const int start = fileRate == rate ? startFrame : CalculateDestinationSamples(rate, startFrame, fileRate);
    const int c = requestedFormat_.channels;
    if (n <= 0 || static_cast<long>(n) * std::max(fileFormat_.channels, c) > capacity_) return 0;

    ZUCodecBase* codec = codecs_[openIndex_];
    // The whole block is converted even if the codec delivers less, so clearing keeps samples of
    // an earlier read out of it.
    std::memset(raw_.get(), 0, static_cast<size_t>(capacity_) * 4);
    int r = codec->getSamples(reinterpret_cast<char*>(raw_.get()), n, start);
    const int samples = n * fileFormat_.channels;
    if (codec->getNeedEndianConversion())
        ReverseEndianInplace(reinterpret_cast<char*>(raw_.get()), samples, fileFormat_.bitDepth2);
    convertToFloat(samples);
    mapChannels(n);
    const float* v = reinterpret_cast<const float*>(raw_.get());
    if (fileRate == rate)
        std::memcpy(dst, v, sizeof(float) * static_cast<size_t>(frames) * c);
    else
        ResampleFloatSamples(v, n, dst, frames, c);
    // The count of frames really read, converted back to the requested rate.
    return fileRate == rate ? r : CalculateDestinationSamples(fileRate, r, rate);
}

int ZUMasterCodec::getSamplesShort(short* dst, int frames, int startFrame) {
    if (!validRead(dst, frames, startFrame)) return 0;
    const int c = requestedFormat_.channels;
    if (fileFormat_.sampleRate == requestedFormat_.sampleRate && fileFormat_.bitDepth2 == 16 &&
        fileFormat_.channels == c) {
        ZUCodecBase* codec = codecs_[openIndex_];
        int r = codec->getSamples(reinterpret_cast<char*>(dst), frames, startFrame);
        // A negative result would turn into a huge offset in the size_t arithmetic below.
        r = std::clamp(r, 0, frames);
        if (codec->getNeedEndianConversion()) ReverseEndianInplace(reinterpret_cast<char*>(dst), r * c, 16);
        // Past the end of the track the block holds silence, as on the converting path.
        std::fill(dst + static_cast<size_t>(r) * c, dst + static_cast<size_t>(frames) * c, short(0));
        return r;
    }
    int r = getSamples(floats_.get(), frames, startFrame);
    const size_t count = static_cast<size_t>(frames) * c;
    for (size_t i = 0; i < count; i++) {
        // 1.0 becomes 32767 and -1.0 becomes -32767; louder samples are clipped instead of
        // wrapping round.
        long v = std::lrintf(floats_[i] * 32767.0f);
        dst[i] = static_cast<short>(std::clamp<long>(v, -32768, 32767));
    }
    return r;
}

void ZUMasterCodec::announceSeekToSample(int sample, bool flag) {
    if (openIndex_ >= 0) codecs_[openIndex_]->announceSeekToSample(sample, flag);
}

// Converts a count of file frames to the requested rate: 96000 at 48000 Hz become 88200 at 44100
// Hz. The calculation is in double and capped, so a huge count gives the largest int.
int ZUMasterCodec::outputFrames(int64_t fileFrames) const {
    if (openIndex_ < 0 || fileFormat_.sampleRate <= 0) return 0;
    const double frames = static_cast<double>(fileFrames) * requestedFormat_.sampleRate / fileFormat_.sampleRate;
    return static_cast<int>(std::min(frames, static_cast<double>(std::numeric_limits<int>::max())));
}

int ZUMasterCodec::lostFrames() const {
    return openIndex_ < 0 ? 0 : outputFrames(codecs_[openIndex_]->getLostFrames());
}

int ZUMasterCodec::longestSoundRun() const {
    return openIndex_ < 0 ? 0 : outputFrames(codecs_[openIndex_]->getLongestSoundRun());
}

// The codec is closed before karaoke_.remove, so it no longer uses an extracted file when that
// goes. Calling this with nothing open is allowed.
void ZUMasterCodec::close() {
    if (openIndex_ >= 0) {
        codecs_[openIndex_]->close();
        openIndex_ = -1;
        raw_.reset();
        floats_.reset();
        capacity_ = 0;
        maxFrames_ = 0;
    }
    karaoke_.remove();
}
