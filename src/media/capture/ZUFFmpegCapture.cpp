/*
 * Reads capture devices through FFmpeg's demuxers and decoders behind the capture interfaces. A
 * discovery thread scans for sources and announces each as a Card; a card makes an Input, which
 * opens one Source for the picture and, where enabled, one for the sound, each read by its own
 * thread. Decoded frames go to the callback under one lock: pictures as the decoder left them,
 * sound resampled to 48 kHz stereo. The converter turns a picture into BGRA on the caller's
 * thread. Streams are enabled, disabled and started while the input is not running, and stopping
 * joins both threads before their sources are closed.
 */
#include "media/capture/ZUFFmpegCapture.h"

#include "base/common/ZULogging.h"
#include "media/capture/ZUVideo4LinuxCards.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;
// The live input drops sound packets above a second.
constexpr int kLargestSoundFrames = kSoundRate;
// The limit given to the mode query: the live frame buffer's bytes at four bytes a BGRA pixel.
constexpr long kLargestPicturePixels = kLiveFrameBufferBytes / 4;
// A non-blocking read that found nothing waits this long before the next one.
constexpr auto kIdleWait = std::chrono::milliseconds(2);
// A source that lost its signal is opened again this often.
constexpr auto kReopenWait = std::chrono::milliseconds(500);
constexpr const char* kTestSourceName = "Test source";
constexpr std::array<const char*, 4> kAllowedFormats = {"v4l2", "video4linux2", "alsa", "lavfi"};

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Linux takes at most 15 characters and refuses a longer name, leaving the old one in place;
// "capturePicture" has 14.
void nameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// One way to run a card's picture. The code is what a caller hands back to enableVideoInput() to
// choose it; a width of 0 leaves the size to the device.
class Mode : public ZUCaptureDisplayMode {
public:
    Mode(const ZUCaptureModeDetails& details, uint32_t code) : details_(details), code_(code) {}
    std::string getName() override {
        if (details_.width <= 0) return "the device's own size and rate";
        std::string name = std::to_string(details_.width) + "x" + std::to_string(details_.height);
        if (details_.rateNum > 0) {
            char rate[32];
            std::snprintf(rate, sizeof rate, " at %.2f fps", static_cast<double>(details_.rateNum) / details_.rateDen);
            name += rate;
        }
        if (!details_.inputFormat.empty()) name += " (" + details_.inputFormat + ")";
        return name;
    }
    uint32_t getDisplayMode() override { return code_; }
    int getWidth() override { return details_.width; }
    int getHeight() override { return details_.height; }
    // The two outputs are the rate turned over: 30000/1001 frames a second gives a duration of
    // 1001 in units of 1/30000 second. Without a known rate both stay untouched.
    int getFrameRate(int64_t* frameDuration, int64_t* timeScale) override {
        if (details_.rateNum <= 0 || details_.rateDen <= 0) return kCaptureFail;
        *frameDuration = details_.rateDen;
        *timeScale = details_.rateNum;
        return kCaptureOk;
    }
    uint32_t getFieldDominance() override { return kCaptureProgressiveFrame; }
    const ZUCaptureModeDetails& details() const { return details_; }

private:
    ZUCaptureModeDetails details_;
    uint32_t code_;
};

// Holds its own reference on each mode, so the list stays usable after the Input that made it is
// gone. next() adds one more for the caller, who has to release it.
class ModeIterator : public ZUCaptureDisplayModeIterator {
public:
    explicit ModeIterator(const std::vector<Mode*>& modes) : modes_(modes) {
        for (Mode* mode : modes_)
            mode->AddRef();
    }
    ~ModeIterator() override {
        for (Mode* mode : modes_)
            mode->Release();
    }
    int next(ZUCaptureDisplayMode** mode) override {
        if (next_ >= modes_.size()) return kCaptureFail;
        *mode = modes_[next_++];
        (*mode)->AddRef();
        return kCaptureOk;
    }

private:
    std::vector<Mode*> modes_;
    size_t next_ = 0;
};

// A picture in memory: what the converter writes into.
class PlainFrame : public ZUCaptureVideoFrame {
public:
    // The byte count is multiplied as size_t, not int. createVideoFrame() has checked size, row
    // length and format before it comes here.
    PlainFrame(int width, int height, int rowBytes, uint32_t pixelFormat)
        : width_(width),
          height_(height),
          rowBytes_(rowBytes),
          pixelFormat_(pixelFormat),
          bytes_(static_cast<size_t>(rowBytes) * height) {}
    int getWidth() override { return width_; }
    int getHeight() override { return height_; }
    int getRowBytes() override { return rowBytes_; }
    uint32_t getPixelFormat() override { return pixelFormat_; }
    int32_t getFlags() override { return 0; }
    int getBytes(void** bytes) override {
        *bytes = bytes_.data();
        return kCaptureOk;
    }

private:
    int width_, height_, rowBytes_;
    uint32_t pixelFormat_;
    std::vector<uint8_t> bytes_;
};

// The picture the picture thread decoded last, as the card sent it; read as 8-bit 4:2:2 only
// when asked (the converter takes the decoded picture itself).
class CapturedFrame : public ZUCaptureVideoFrame {
public:
    ~CapturedFrame() override { sws_freeContext(packer_); }
    // Keeps the pointer, not the picture, so the frame must stay alive until set() is called
    // again. Clearing packed_ makes the next getBytes() convert the new picture instead of giving
    // out the last one.
    void set(const AVFrame* frame, int32_t flags) {
        frame_ = frame;
        flags_ = flags;
        packed_.clear();
    }
    const AVFrame* frame() const { return frame_; }
    int getWidth() override { return frame_ ? frame_->width : 0; }
    int getHeight() override { return frame_ ? frame_->height : 0; }
    // 4:2:2 packs two pixels into four bytes, so an odd width is rounded up to a whole pair: 1920
    // pixels take 3840 bytes, 5 pixels take 12.
    int getRowBytes() override { return (getWidth() + 1) / 2 * 4; }
    uint32_t getPixelFormat() override { return kCapturePixel8BitYUV; }
    int32_t getFlags() override { return flags_; }
    int getBytes(void** bytes) override {
        if (!frame_ || frame_->width <= 0 || frame_->height <= 0) return kCaptureFail;
        // The first call for a picture converts it; further calls give the same bytes until set()
        // clears them.
        if (packed_.empty()) {
            packer_ = sws_getCachedContext(packer_, frame_->width, frame_->height,
                                           static_cast<AVPixelFormat>(frame_->format), frame_->width, frame_->height,
                                           AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!packer_) return kCaptureFail;
            packed_.resize(static_cast<size_t>(getRowBytes()) * frame_->height);
            uint8_t* planes[4] = {packed_.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {getRowBytes(), 0, 0, 0};
            sws_scale(packer_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        }
        *bytes = packed_.data();
        return kCaptureOk;
    }

private:
    const AVFrame* frame_ = nullptr;
    int32_t flags_ = 0;
    SwsContext* packer_ = nullptr;
    std::vector<uint8_t> packed_;
};

// One packet object serves all sound of an input. bytes is sized for the most the resampler might
// give, so frames, not the vector's size, tells how much of it is sound.
class SoundPacket : public ZUCaptureAudioPacket {
public:
    std::vector<uint8_t> bytes;
    int frames = 0;
    int getSampleFrameCount() override { return frames; }
    int getBytes(void** out) override {
        *out = bytes.data();
        return kCaptureOk;
    }
};

class Output : public ZUCaptureOutput {
public:
    int createVideoFrame(int width, int height, int rowBytes, uint32_t pixelFormat, uint32_t,
                         ZUCaptureVideoFrame** frame) override {
        // A row may be padded but needs at least four bytes a pixel: 7680 for a width of 1920.
        // Only BGRA is made, the one format the converter writes.
        if (width <= 0 || height <= 0 || rowBytes < width * 4 ||
            static_cast<long>(rowBytes) * height > kLiveFrameBufferBytes || pixelFormat != kCapturePixel8BitBGRA)
            return kCaptureFail;
        *frame = new PlainFrame(width, height, rowBytes, pixelFormat);
        return kCaptureOk;
    }
};

class Attributes : public ZUCaptureAttributes {
public:
    // The devices tell no format change of their input: none is detected.
    int getFlag(uint32_t, bool* value) override {
        *value = false;
        return kCaptureOk;
    }
};

// Converts on the thread that calls it (the capturing card's, one at a time).
class Converter : public ZUCaptureConverter {
public:
    ~Converter() override { sws_freeContext(context_); }
    int convertFrame(ZUCaptureVideoFrame* source, ZUCaptureVideoFrame* destination) override {
        const int width = source->getWidth(), height = source->getHeight();
        void* out = nullptr;
        // The conversion does not scale, so both pictures must have the same size. The
        // destination's bytes are asked for last, once everything else fits.
        if (width <= 0 || height <= 0 || destination->getWidth() != width || destination->getHeight() != height ||
            destination->getPixelFormat() != kCapturePixel8BitBGRA || destination->getBytes(&out) != kCaptureOk)
            return kCaptureFail;
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        AVPixelFormat format = AV_PIX_FMT_UYVY422;
        // A captured picture is converted straight from the decoder's planes in its own pixel
        // format, which spares a first conversion to 4:2:2. Other frames must offer 8-bit 4:2:2
        // bytes in a single plane.
        if (auto* captured = dynamic_cast<CapturedFrame*>(source); captured && captured->frame()) {
            const AVFrame* frame = captured->frame();
            std::copy(frame->data, frame->data + 4, planes);
            std::copy(frame->linesize, frame->linesize + 4, strides);
            format = static_cast<AVPixelFormat>(frame->format);
        } else {
            void* bytes = nullptr;
            if (source->getPixelFormat() != kCapturePixel8BitYUV || source->getBytes(&bytes) != kCaptureOk)
                return kCaptureFail;
            planes[0] = static_cast<const uint8_t*>(bytes);
            strides[0] = source->getRowBytes();
        }
        // The context is kept from frame to frame while size and format stay the same, and
        // replaced when the card sends something else.
        context_ = sws_getCachedContext(context_, width, height, format, width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr);
        if (!context_) return kCaptureFail;
        uint8_t* outPlanes[4] = {static_cast<uint8_t*>(out), nullptr, nullptr, nullptr};
        const int outStrides[4] = {destination->getRowBytes(), 0, 0, 0};
        sws_scale(context_, planes, strides, 0, height, outPlanes, outStrides);
        return kCaptureOk;
    }

private:
    SwsContext* context_ = nullptr;
};

void registerDevicesOnce() {
    // Several inputs' threads may open sources at the same moment; the first registers the devices
    // and the others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// One opened FFmpeg input and the decoder of its stream; owned by the thread reading it (and
// by the starting thread before that thread runs and after it ended).
struct Source {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    // The clock of a paced source: paceStart is the moment at which the frame stamped firstSeconds
    // was handed on, and later frames are timed from that pair.
    bool paceStarted = false;
    std::chrono::steady_clock::time_point paceStart;
    double firstSeconds = 0;

    ~Source() { close(); }
    // Both FFmpeg calls null the pointer they are given, so closing twice does no harm, and a null
    // format is how run() knows that the source has to be opened again.
    void close() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        stream = -1;
    }
    // 0 or FFmpeg's error.
    int open(const std::string& formatName, const std::string& address, AVMediaType type,
             const ZUCaptureModeDetails& mode) {
        close();
        if (!isCaptureFormatAllowed(formatName)) return AVERROR(EPERM);
        registerDevicesOnce();
        const AVInputFormat* input = av_find_input_format(formatName.c_str());
        if (!input) return AVERROR_DEMUXER_NOT_FOUND;
        AVDictionary* options = nullptr;
        // The devices read no file and no network: nothing they are given may make them.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        // A size, input format or rate is asked for only where the mode names one; otherwise the
        // device keeps its own.
        if (type == AVMEDIA_TYPE_VIDEO && mode.width > 0)
            av_dict_set(&options, "video_size",
                        (std::to_string(mode.width) + "x" + std::to_string(mode.height)).c_str(), 0);
        if (type == AVMEDIA_TYPE_VIDEO && !mode.inputFormat.empty())
            av_dict_set(&options, "input_format", mode.inputFormat.c_str(), 0);
        // The rate is passed as a fraction such as 30000/1001, so it is not rounded on the way.
        if (type == AVMEDIA_TYPE_VIDEO && mode.rateNum > 0)
            av_dict_set(&options, "framerate",
                        (std::to_string(mode.rateNum) + "/" + std::to_string(mode.rateDen)).c_str(), 0);
        if (type == AVMEDIA_TYPE_AUDIO && formatName == "alsa") {
            av_dict_set_int(&options, "sample_rate", kSoundRate, 0);
            av_dict_set_int(&options, "channels", kSoundChannels, 0);
        }
        AVFormatContext* context = avformat_alloc_context();
        if (!context) {
            av_dict_free(&options);
            return AVERROR(ENOMEM);
        }
        // Reads return at once, so that stopping never waits for a device that sends nothing.
        context->flags |= AVFMT_FLAG_NONBLOCK;
        // On failure FFmpeg frees the context itself, which is why format takes it over only after
        // success. Options it did not use are left in the dictionary, so that is freed in both
        // cases.
        int result = avformat_open_input(&context, address.c_str(), input, &options);
        av_dict_free(&options);
        if (result < 0) return result;
        format = context;
        result = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (result < 0) {
            close();
            return result;
        }
        stream = result;
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        if (!decoder) {
            close();
            return AVERROR_DECODER_NOT_FOUND;
        }
        codec = avcodec_alloc_context3(decoder);
        if (!codec || (result = avcodec_parameters_to_context(codec, parameters)) < 0 ||
            (result = avcodec_open2(codec, decoder, nullptr)) < 0) {
            close();
            // When the codec context could not be allocated, result still holds the stream index,
            // 0 or above, and no error code; ENOMEM is returned in its place.
            return result < 0 ? result : AVERROR(ENOMEM);
        }
        codec->pkt_timebase = format->streams[stream]->time_base;
        // A source opened again may begin with other timestamps, so its clock starts anew with its
        // first frame.
        paceStarted = false;
        return 0;
    }
};

// Reads one source's picture and sound on two threads and hands both to one callback. The settings
// need no lock because they change only while nothing runs, and starting a thread makes them
// visible to it. Calls that enable, start or stop are not guarded against each other, so they must
// come one at a time.
class Input : public ZUCaptureInput {
public:
    explicit Input(const ZUCaptureSourceDetails& details) : details_(details) {}
    // The threads use the callback, the sources and the frames, so they are joined before anything
    // is given up.
    ~Input() override {
        stopStreams();
        setCallback(nullptr);
        for (Mode* mode : modes_)
            mode->Release();
    }

    int getDisplayModeIterator(ZUCaptureDisplayModeIterator** iterator) override {
        listModes();
        *iterator = new ModeIterator(modes_);
        return kCaptureOk;
    }
    // The new callback is referenced before the old one is released, so setting the same one again
    // cannot drop its last reference. deliver() holds the same lock during its call: once this
    // returns, the old callback is no longer running and gets nothing more. For that reason it
    // must not be called from within the callback, where it would wait for itself.
    int setCallback(ZUCaptureInputCallback* callback) override {
        if (callback) callback->AddRef();
        ZUCaptureInputCallback* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(callbackLock_);
            old = callback_;
            callback_ = callback;
        }
        // Outside the lock: the last reference may delete an owner that releases this input.
        if (old) old->Release();
        return kCaptureOk;
    }
    int enableVideoInput(uint32_t displayMode, uint32_t pixelFormat, uint32_t) override {
        // Display mode codes exist only once the modes are listed, so this works without an
        // iterator having been asked for first.
        listModes();
        if (pixelFormat != kCapturePixel8BitYUV || running()) return kCaptureFail;
        for (Mode* mode : modes_)
            if (mode->getDisplayMode() == displayMode) {
                videoMode_ = mode->details();
                videoEnabled_ = true;
                return kCaptureOk;
            }
        return kCaptureFail;
    }
    int enableAudioInput(uint32_t sampleRate, uint32_t sampleBits, uint32_t channels) override {
        // Rate and channel count are fixed; the caller chooses just the sample size, which
        // deliverSound() turns into 16-bit or 32-bit integers.
        if (sampleRate != kSoundRate || channels != kSoundChannels || (sampleBits != 16 && sampleBits != 32) ||
            running())
            return kCaptureFail;
        soundBits_ = static_cast<int>(sampleBits);
        audioEnabled_ = true;
        return kCaptureOk;
    }
    int disableVideoInput() override {
        if (running()) return kCaptureFail;
        videoEnabled_ = false;
        return kCaptureOk;
    }
    int disableAudioInput() override {
        if (running()) return kCaptureFail;
        audioEnabled_ = false;
        return kCaptureOk;
    }
    // The first opening happens on the caller's thread, so a picture device that will not open
    // fails the call. Sound that will not open is logged and the picture runs alone, with no sound
    // thread to try again before the next start. stop_ is cleared before either thread exists and
    // so needs no lock here.
    int startStreams() override {
        if (running() || !videoEnabled_) return kCaptureFail;
        if (!openVideo(true)) return kCaptureFail;
        const bool withSound = audioEnabled_ && !details_.audioFormat.empty() && openSound(true);
        stop_ = false;
        pictureThread_ = std::thread([this] { run(video_, true); });
        if (withSound) soundThread_ = std::thread([this] { run(audio_, false); });
        return kCaptureOk;
    }
    // stop_ is set under the lock so that a thread between its check and its sleep cannot miss the
    // wake-up. The sources are closed after both joins because the threads use them without a
    // lock. Calling it with nothing running is fine, but not from the callback, which runs on one
    // of the threads joined here.
    int stopStreams() override {
        {
            std::lock_guard<std::mutex> lock(stopLock_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (pictureThread_.joinable()) pictureThread_.join();
        if (soundThread_.joinable()) soundThread_.join();
        video_.close();
        audio_.close();
        return kCaptureOk;
    }
    // Pausing also closes the devices; startStreams() opens them again.
    int pauseStreams() override { return stopStreams(); }
    int flushStreams() override { return kCaptureOk; }

private:
    // The picture thread exists whenever streams run, with or without sound. An input that lost
    // its signal still counts as running until it is stopped.
    bool running() const { return pictureThread_.joinable(); }

    // Fills the list once, so codes stay the same for the life of the input. Modes that came with
    // the source win over asking the device, and if neither gives one, a single default mode is
    // listed. Codes count from 1: three modes get 1, 2 and 3.
    void listModes() {
        if (!modes_.empty()) return;
        std::vector<ZUCaptureModeDetails> modeDetails = details_.modes;
        if (modeDetails.empty() && (details_.videoFormat == "v4l2" || details_.videoFormat == "video4linux2"))
            modeDetails = queryVideo4LinuxModes(details_.videoAddress, kLargestPicturePixels);
        if (modeDetails.empty()) modeDetails.emplace_back();
        for (size_t i = 0; i < modeDetails.size(); i++)
            modes_.push_back(new Mode(modeDetails[i], static_cast<uint32_t>(i + 1)));
    }

    // Says why a device would not open: busy and refused are the user's to act on.
    void logOpenFailure(const char* what, int error) {
        const char* name = details_.name.c_str();
        const std::string& format = what == std::string("picture") ? details_.videoFormat : details_.audioFormat;
        // The name is tested first because open() answers a format outside the list with EPERM,
        // which would otherwise be logged as the device refusing.
        if (!isCaptureFormatAllowed(format))
            ZULOG("capture card '%s' could not open its %s: '%s' is not a capture format", name, what, format.c_str());
        else if (error == AVERROR(EBUSY))
            ZULOG("capture card '%s' is busy: another program is using its %s", name, what);
        else if (error == AVERROR(EACCES) || error == AVERROR(EPERM))
            ZULOG("capture card '%s' refused to open its %s: %s", name, what, errorText(error).c_str());
        else
            ZULOG("capture card '%s' could not open its %s: %s", name, what, errorText(error).c_str());
    }
    // Failures are logged for the attempt made at start; those repeated every half second after a
    // loss pass false and stay quiet.
    bool openVideo(bool logFailure) {
        const int result = video_.open(details_.videoFormat, details_.videoAddress, AVMEDIA_TYPE_VIDEO, videoMode_);
        if (result < 0 && logFailure) logOpenFailure("picture", result);
        return result == 0;
    }
    bool openSound(bool logFailure) {
        const int result = audio_.open(details_.audioFormat, details_.audioAddress, AVMEDIA_TYPE_AUDIO, {});
        if (result < 0 && logFailure) logOpenFailure("sound", result);
        return result == 0;
    }

    // Waits that long unless stopped meanwhile; false when stopped.
    bool waitUnlessStopped(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(stopLock_);
        return !stopped_.wait_until(lock, until, [this] { return stop_; });
    }

    // A virtual source's frame is handed on when its time comes.
    bool pace(Source& source, const AVFrame* frame) {
        // Returns true when the frame may be handed on and false when the input was stopped while
        // waiting. Frames of unpaced sources and frames without a timestamp go on at once.
        if (!details_.paced || frame->best_effort_timestamp == AV_NOPTS_VALUE) return true;
        const double seconds = static_cast<double>(frame->best_effort_timestamp) *
                               av_q2d(source.format->streams[source.stream]->time_base);
        const auto now = std::chrono::steady_clock::now();
        // A timestamp before the first one means that the source began again; without a new start
        // its frames would all count as late and rush through.
        if (!source.paceStarted || seconds < source.firstSeconds) {
            source.paceStarted = true;
            source.paceStart = now;
            source.firstSeconds = seconds;
            return true;
        }
        // With a first frame at 2.0 s and this one at 2.5 s, it is due half a second after
        // paceStart. Timing from the first frame, not the previous one, keeps small delays from
        // adding up; a late frame is not held.
        const auto due = source.paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(seconds - source.firstSeconds));
        return due <= now || waitUnlessStopped(due);
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(stopLock_);
        return stop_;
    }

    // The lock is held through the call, so picture and sound do not reach the callback at the
    // same time; a slow callback holds up the other thread too.
    void deliver(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) {
        std::lock_guard<std::mutex> lock(callbackLock_);
        if (callback_) callback_->VideoInputFrameArrived(picture, sound);
    }

    // The frame is run()'s and is unreferenced right afterwards, so picture_ gives up the pointer
    // as soon as the callback returns. A receiver has to convert or copy the picture during the
    // call.
    void deliverPicture(const AVFrame* frame) {
        picture_.set(frame, 0);
        deliver(&picture_, nullptr);
        picture_.set(nullptr, 0);
    }

    void deliverSound(const AVFrame* frame) {
        AVChannelLayout in{};
        // Some sources tell only how many channels they have; the default layout for that number,
        // stereo for two, gives the resampler something to mix from.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in, frame->ch_layout.nb_channels);
        else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            return;
        // The resampler is kept while the input's format, rate and layout stay the same: it holds
        // samples back between calls, and making it anew for each frame would lose them.
        const bool changed = !resampler_ || frame->format != resampledFormat_ || frame->sample_rate != resampledRate_ ||
                             av_channel_layout_compare(&in, &resampledLayout_) != 0;
        if (changed) {
            swr_free(&resampler_);
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            const AVSampleFormat out = soundBits_ == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
            const bool fail =
                swr_alloc_set_opts2(&resampler_, &stereo, out, kSoundRate, &in,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0;
            // A mono input is heard at its level on both sides, as a mono device input is.
            static constexpr double kMonoToBoth[kSoundChannels] = {1.0, 1.0};
            // This has to come before swr_init(), which takes the mix from it. Two outputs by one
            // input make two gains, with a stride of 1.
            if (!fail && in.nb_channels == 1) swr_set_matrix(resampler_, kMonoToBoth, 1);
            if (fail || swr_init(resampler_) < 0) {
                // Freeing also nulls the pointer, so this frame is dropped and the next one tries
                // again.
                swr_free(&resampler_);
                av_channel_layout_uninit(&in);
                return;
            }
            av_channel_layout_uninit(&resampledLayout_);
            av_channel_layout_copy(&resampledLayout_, &in);
            resampledFormat_ = frame->format;
            resampledRate_ = frame->sample_rate;
        }
        av_channel_layout_uninit(&in);
        // The resampler's estimate is an upper bound that counts samples it still holds: 1024
        // frames at 44100 Hz become about 1115 at 48000 Hz. A negative estimate, an error, leaves
        // at the next check.
        const int room = std::min(swr_get_out_samples(resampler_, frame->nb_samples), kLargestSoundFrames);
        if (room <= 0) return;
        // Room for 1024 frames in 16-bit stereo is 1024 * 2 * 2 = 4096 bytes.
        packet_.bytes.resize(static_cast<size_t>(room) * kSoundChannels * (soundBits_ / 8));
        uint8_t* out[1] = {packet_.bytes.data()};
        const int frames =
            swr_convert(resampler_, out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (frames <= 0) return;
        packet_.frames = frames;
        deliver(nullptr, &packet_);
    }

    // The loop of both threads: read a packet, decode it, hand on its frames. A failed read closes
    // the source, and from then on each round tries to open it until it is back or the input is
    // stopped. While the thread runs, no other touches its source.
    void run(Source& source, bool video) {
        nameThisThread(video ? "capturePicture" : "captureSound");
        const char* what = video ? "picture" : "sound";
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        // False from the logged loss until the source opens again.
        bool signal = true;
        while (packet && frame && !stopping()) {
            // startStreams() opened the source before this thread began, so a null format here
            // means it was closed after a loss. The wait comes before the attempt, which keeps a
            // missing device from being tried without pause.
            if (!source.format) {
                if (!waitUnlessStopped(std::chrono::steady_clock::now() + kReopenWait)) break;
                if (video ? openVideo(false) : openSound(false)) {
                    ZULOG("capture card '%s' has its %s again", details_.name.c_str(), what);
                    signal = true;
                }
                continue;
            }
            const int result = av_read_frame(source.format, packet);
            // Nothing has arrived yet, which is normal for non-blocking reads. The wait's result
            // is not needed, as the loop's own condition looks at the stop flag next.
            if (result == AVERROR(EAGAIN)) {
                waitUnlessStopped(std::chrono::steady_clock::now() + kIdleWait);
                continue;
            }
            // Every other error counts as a lost signal, the end of the source included.
            if (result < 0) {
                if (signal)
                    ZULOG("no signal from capture card '%s' (%s): %s", details_.name.c_str(), what,
                          errorText(result).c_str());
                signal = false;
                source.close();
                if (video) {
                    // The loss is told once, by a picture that carries just the flag: its size is
                    // 0 and its getBytes() fails, so a receiver has to look at the flags first.
                    picture_.set(nullptr, kCaptureFrameHasNoInputSource);
                    deliver(&picture_, nullptr);
                }
                continue;
            }
            // Packets of other streams in the same input are skipped, and one the decoder refuses
            // is dropped without ending the stream. A packet may give no frame or several, hence
            // the inner loop.
            if (packet->stream_index == source.stream && avcodec_send_packet(source.codec, packet) >= 0)
                while (avcodec_receive_frame(source.codec, frame) == 0) {
                    const bool due = pace(source, frame);
                    if (due && video) deliverPicture(frame);
                    if (due && !video) deliverSound(frame);
                    av_frame_unref(frame);
                    // A frame is not due only when the stop came during its wait; the packet is
                    // still released below before the loop ends.
                    if (!due) break;
                }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        // The check for a changed input does not look at soundBits_, so freeing the resampler here
        // is what makes the next start use a newly chosen sample size.
        if (!video) {
            swr_free(&resampler_);
            av_channel_layout_uninit(&resampledLayout_);
        }
    }

    // A copy, so the input does not depend on the card that made it.
    const ZUCaptureSourceDetails details_;
    std::vector<Mode*> modes_;
    // Set while no stream runs (the starting thread's).
    ZUCaptureModeDetails videoMode_;
    bool videoEnabled_ = false;
    bool audioEnabled_ = false;
    int soundBits_ = 16;

    std::mutex callbackLock_;
    ZUCaptureInputCallback* callback_ = nullptr;
    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread pictureThread_;
    std::thread soundThread_;
    // The picture thread's.
    Source video_;
    CapturedFrame picture_;
    // The sound thread's.
    Source audio_;
    SoundPacket packet_;
    SwrContext* resampler_ = nullptr;
    // What the resampler was made for, compared with each sound frame.
    AVChannelLayout resampledLayout_{};
    int resampledFormat_ = -1;
    int resampledRate_ = 0;
};

// A source found by a scan. Each query makes a new object that belongs to the caller, and the
// details are kept to recognise the card in later scans.
class Card : public ZUCaptureCard {
public:
    explicit Card(const ZUCaptureSourceDetails& details) : details_(details) {}
    int queryInput(ZUCaptureInput** input) override {
        *input = new Input(details_);
        return kCaptureOk;
    }
    int queryAttributes(ZUCaptureAttributes** attributes) override {
        *attributes = new Attributes;
        return kCaptureOk;
    }
    int queryOutput(ZUCaptureOutput** output) override {
        *output = new Output;
        return kCaptureOk;
    }
    int getDisplayName(std::string* name) override {
        *name = details_.name;
        return kCaptureOk;
    }
    const ZUCaptureSourceDetails& details() const { return details_; }

private:
    const ZUCaptureSourceDetails details_;
};

// Finds arrivals and departures by comparing each scan with the cards known so far. Scans and
// notifications run on its one thread, so a callback must not uninstall from inside a
// notification: the thread would be joining itself.
class Discovery : public ZUCaptureDiscovery {
public:
    Discovery(ZUCaptureScan scan, std::chrono::milliseconds interval) : scan_(std::move(scan)), interval_(interval) {}
    ~Discovery() override { uninstallDeviceNotifications(); }

    // Takes one callback at a time. callback_ and stop_ are set before the thread starts, which
    // lets it read the callback without a lock.
    int installDeviceNotifications(ZUCaptureDeviceNotificationCallback* callback) override {
        if (!callback || thread_.joinable()) return kCaptureFail;
        callback->AddRef();
        callback_ = callback;
        stop_ = false;
        thread_ = std::thread([this] { run(); });
        return kCaptureOk;
    }
    // The callback is released after the join, when no notification can be running or still to
    // come.
    int uninstallDeviceNotifications() override {
        {
            std::lock_guard<std::mutex> lock(stopLock_);
            stop_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (callback_) callback_->Release();
        callback_ = nullptr;
        return kCaptureOk;
    }

private:
    void run() {
        nameThisThread("captureCards");
        std::vector<Card*> known;
        std::unique_lock<std::mutex> lock(stopLock_);
        while (!stop_) {
            // Scanning and notifying happen without the lock, so uninstalling can set the stop
            // flag meanwhile.
            lock.unlock();
            const std::vector<ZUCaptureSourceDetails> present = scan_();
            // A source whose details no longer compare equal is taken as gone and then as a new
            // card. Departures go first, so the old card is reported before its successor arrives.
            for (auto it = known.begin(); it != known.end();) {
                if (std::find(present.begin(), present.end(), (*it)->details()) != present.end()) {
                    ++it;
                    continue;
                }
                ZULOG("capture card '%s' left", (*it)->details().name.c_str());
                callback_->DeckLinkDeviceRemoved(*it);
                (*it)->Release();
                it = known.erase(it);
            }
            for (const ZUCaptureSourceDetails& details : present) {
                // Cards added in this same round are in the list too, so a source found twice by
                // one scan is announced once.
                if (std::any_of(known.begin(), known.end(), [&](Card* card) { return card->details() == details; }))
                    continue;
                ZULOG("capture card '%s' arrived (%s %s)", details.name.c_str(), details.videoFormat.c_str(),
                      details.videoAddress.c_str());
                known.push_back(new Card(details));
                callback_->DeckLinkDeviceArrived(known.back());
            }
            lock.lock();
            // Waiting after the scan means that cards present at the start are announced without
            // delay; a stop ends the wait early.
            stopped_.wait_for(lock, interval_, [this] { return stop_; });
        }
        lock.unlock();
        // Stopping reports no departures: the cards still known are merely released.
        for (Card* card : known)
            card->Release();
    }

    ZUCaptureScan scan_;
    std::chrono::milliseconds interval_;
    ZUCaptureDeviceNotificationCallback* callback_ = nullptr;
    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

ZUFFmpegCaptureBackend::ZUFFmpegCaptureBackend(ZUCaptureScan scan, std::chrono::milliseconds interval)
    : scan_(std::move(scan)), interval_(interval) {}

// Each discovery gets its own copy of the scan, and scans nothing until notifications are
// installed.
ZUCaptureDiscovery* ZUFFmpegCaptureBackend::createDiscovery() {
    return new Discovery(scan_, interval_);
}

ZUCaptureConverter* ZUFFmpegCaptureBackend::createConverter() {
    return new Converter;
}

// The whole name must match, case included: "v4l2" passes, "V4L2" does not.
bool isCaptureFormatAllowed(const std::string& format) {
    return std::find(kAllowedFormats.begin(), kAllowedFormats.end(), format) != kAllowedFormats.end();
}

// Splits at the first colon because an address may hold more of them: "alsa:hw:1,0" gives "alsa"
// and "hw:1,0". If either side is empty it returns false and leaves both outputs as they were.
bool parseCaptureSource(const std::string& text, std::string& format, std::string& address) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    format = text.substr(0, colon);
    address = text.substr(colon + 1);
    return true;
}

// The card is reset first, so nothing it held before survives. A picture that does not parse or is
// not allowed fails the whole source; bad sound costs only the sound.
bool captureTestSource(const char* video, const char* sound, ZUCaptureSourceDetails& card) {
    card = ZUCaptureSourceDetails();
    card.name = kTestSourceName;
    if (!video || !parseCaptureSource(video, card.videoFormat, card.videoAddress) ||
        !isCaptureFormatAllowed(card.videoFormat)) {
        ZULOG("capture test source ignored: not a capture format and address: '%s'", video ? video : "");
        return false;
    }
    if (sound && *sound &&
        (!parseCaptureSource(sound, card.audioFormat, card.audioAddress) ||
         !isCaptureFormatAllowed(card.audioFormat))) {
        ZULOG("capture test sound ignored: not a capture format and address: '%s'", sound);
        // The parse may have filled both fields before the format was refused. An empty
        // audioFormat is what makes startStreams() leave the sound out.
        card.audioFormat.clear();
        card.audioAddress.clear();
    }
    // lavfi produces frames as fast as they are read, so its frames are held until their
    // timestamps; a device sets its own pace.
    card.paced = card.videoFormat == "lavfi";
    return true;
}

ZUCaptureBackend* programCaptureBackend() {
    ZUCaptureSourceDetails testSource;
    const char* video = std::getenv("DRAVIK_CAPTURE_TEST_VIDEO");
    const bool withTestSource =
        video && *video && captureTestSource(video, std::getenv("DRAVIK_CAPTURE_TEST_SOUND"), testSource);
    // Made on the first call, with the test source read then; later calls return the same backend.
    // The scan holds a copy of the test source because it runs on the discovery thread after this
    // call has returned.
    static ZUFFmpegCaptureBackend backend(
        [withTestSource, testSource] {
            std::vector<ZUCaptureSourceDetails> cards = findVideo4LinuxCards("/sys", "/dev");
            if (withTestSource) cards.push_back(testSource);
            return cards;
        },
        std::chrono::seconds(1));
    return &backend;
}
