/*
 * Simulates capture hardware in memory, so that code written against the capture interfaces runs
 * without a card. A test adds cards to the backend, whose discovery announces them to the
 * installed listener; the code under test then queries a card for its input, enables modes and
 * starts the streams. Frames reach its callback either from the test's own thread through deliver,
 * or from a thread paced at the mode's rate once pushAtModeRate has set a picture. Cards log calls
 * by name and refuse those a test marked with failCall. Objects are reference counted, and
 * callbacks run with no lock held, so they may call back in.
 */
#include "ZUCaptureFake.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Turns a four-character code into text, highest byte first: 0x41424344 gives "ABCD". A zero byte
// ends the text early, so code 0 gives an empty string.
std::string codeText(uint32_t code) {
    const char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                          static_cast<char>(code), 0};
    return text;
}

// Rounds before clamping: 254.6 becomes 255, 255.5 becomes 256 and then 255, and -0.6 becomes -1
// and then 0.
uint8_t clampToByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

class FakeMode : public ZUCaptureDisplayMode {
public:
    explicit FakeMode(const ZUFakeModeInfo& info) : mode_(info) {}
    std::string getName() override { return mode_.name; }
    uint32_t getDisplayMode() override { return mode_.code; }
    int getWidth() override { return mode_.width; }
    int getHeight() override { return mode_.height; }
    int getFrameRate(int64_t* frameDuration, int64_t* timeScale) override {
        // On this failure both outputs stay as the caller set them.
        if (mode_.rateUnavailable) return kCaptureFail;
        *frameDuration = mode_.frameDuration;
        *timeScale = mode_.timeScale;
        return kCaptureOk;
    }
    uint32_t getFieldDominance() override { return mode_.fieldDominance; }

private:
    ZUFakeModeInfo mode_;
};

class FakeModeIterator : public ZUCaptureDisplayModeIterator {
public:
    explicit FakeModeIterator(const std::vector<ZUFakeModeInfo>& modes) : modes_(modes) {}
    int next(ZUCaptureDisplayMode** mode) override {
        // Past the last mode the call fails and leaves *mode untouched. Before that, each call
        // makes a new FakeMode whose reference belongs to the caller.
        if (next_ >= modes_.size()) return kCaptureFail;
        *mode = new FakeMode(modes_[next_++]);
        return kCaptureOk;
    }

private:
    std::vector<ZUFakeModeInfo> modes_;
    size_t next_ = 0;
};

class FakeAttributes : public ZUCaptureAttributes {
public:
    explicit FakeAttributes(bool detects) : detects_(detects) {}
    int getFlag(uint32_t attribute, bool* value) override {
        // Format detection is the one flag known here; asking for another fails, which differs
        // from an answer of false.
        if (attribute != kCaptureAttributeSupportsFormatDetection) return kCaptureFail;
        *value = detects_;
        return kCaptureOk;
    }

private:
    bool detects_;
};

class FakeOutput : public ZUCaptureOutput {
public:
    // The output counts a reference on its card, so the card outlives it and can still log
    // createVideoFrame.
    explicit FakeOutput(ZUFakeCaptureCard* card) : card_(card) { card_->AddRef(); }
    ~FakeOutput() override { card_->Release(); }
    int createVideoFrame(int width, int height, int rowBytes, uint32_t pixelFormat, uint32_t,
                         ZUCaptureVideoFrame** frame) override {
        card_->logCall("createVideoFrame");
        if (card_->fails("createVideoFrame")) return kCaptureFail;
        *frame = new ZUFakeCapturePicture(width, height, pixelFormat, rowBytes);
        return kCaptureOk;
    }

private:
    ZUFakeCaptureCard* card_;
};

class FakeConverter : public ZUCaptureConverter {
public:
    // Converts 8-bit YUV to BGRA between frames of equal size and fails on other formats or sizes.
    // Each frame's own row length is used, so the rows of either may be padded.
    int convertFrame(ZUCaptureVideoFrame* source, ZUCaptureVideoFrame* destination) override {
        void *in = nullptr, *out = nullptr;
        const int width = source->getWidth(), height = source->getHeight();
        if (source->getPixelFormat() != kCapturePixel8BitYUV ||
            destination->getPixelFormat() != kCapturePixel8BitBGRA || destination->getWidth() != width ||
            destination->getHeight() != height || source->getBytes(&in) != kCaptureOk ||
            destination->getBytes(&out) != kCaptureOk)
            return kCaptureFail;
        for (int y = 0; y < height; y++) {
            const auto* row = static_cast<const uint8_t*>(in) + static_cast<size_t>(y) * source->getRowBytes();
            auto* pixel = static_cast<uint8_t*>(out) + static_cast<size_t>(y) * destination->getRowBytes();
            for (int x = 0; x < width; x++, pixel += 4) {
                // Two neighbouring pixels share one group of four bytes: Cb, first luma, Cr,
                // second luma. Pixel 5 lies in the group at byte 5 / 2 * 4 = 8 and, being odd,
                // takes its luma from byte 11.
                const uint8_t* group = row + x / 2 * 4;
                int r, g, b;
                yCbCrToRgb(group[x % 2 ? 3 : 1], group[0], group[2], r, g, b);
                pixel[0] = static_cast<uint8_t>(b);
                pixel[1] = static_cast<uint8_t>(g);
                pixel[2] = static_cast<uint8_t>(r);
                pixel[3] = 255;
            }
        }
        return kCaptureOk;
    }
};

}  // namespace

// ---- pictures and sound

ZUFakeCapturePicture::ZUFakeCapturePicture(int w, int h, uint32_t format, int rows)
    : width(w),
      height(h),
      rowBytes(rows                             ? rows
               : format == kCapturePixel8BitYUV ? (w + 1) / 2 * 4
                                                : w * 4),
      pixelFormat(format),
      bytes(static_cast<size_t>(rowBytes) * h) {}

// Lends the picture's own storage, so the pointer holds as long as the picture does.
int ZUFakeCapturePicture::getBytes(void** out) {
    *out = bytes.data();
    return kCaptureOk;
}

// Colours both pixels of the pair that holds x, since they share their chroma: x = 6 and x = 7
// both write bytes 24 to 27 of the row. x and y must lie inside an 8-bit YUV picture.
void ZUFakeCapturePicture::setYCbCr(int x, int y, uint8_t luma, uint8_t cb, uint8_t cr) {
    uint8_t* group = bytes.data() + static_cast<size_t>(y) * rowBytes + x / 2 * 4;
    group[0] = cb;
    group[1] = luma;
    group[2] = cr;
    group[3] = luma;
}

ZUFakeCaptureSound::ZUFakeCaptureSound(int count, int sampleBits)
    : frames(count), bytes(static_cast<size_t>(count) * 2 * (sampleBits / 8)) {
    for (int i = 0; i < count; i++) {
        // A ramp that tells each frame's position, with the right channel the negative of the
        // left. Wrapping at 30000 keeps it within 16 bits, and within 32 bits once multiplied by
        // 65536 (29999 gives 1966014464). Frame 30001 holds 1 and -1.
        const int value = i % 30000;
        if (sampleBits == 32) {
            const int32_t pair[2] = {value * 65536, -value * 65536};
            std::memcpy(bytes.data() + static_cast<size_t>(i) * 8, pair, 8);
        } else {
            const int16_t pair[2] = {static_cast<int16_t>(value), static_cast<int16_t>(-value)};
            std::memcpy(bytes.data() + static_cast<size_t>(i) * 4, pair, 4);
        }
    }
}

int ZUFakeCaptureSound::getBytes(void** out) {
    *out = bytes.data();
    return kCaptureOk;
}

// Full-range conversion; the chroma is taken from the unrounded luma. Pure red (255, 0, 0) has a
// luma of 76.245 and gives y 76, cb 85 and cr 255.
void rgbToYCbCr(int r, int g, int b, uint8_t& y, uint8_t& cb, uint8_t& cr) {
    const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
    y = clampToByte(luma);
    cb = clampToByte(128 + (b - luma) / 1.772);
    cr = clampToByte(128 + (r - luma) / 1.402);
}

// The inverse of rgbToYCbCr up to rounding: 76, 85, 255 comes back as (254, 0, 0), so compare
// colours with a tolerance.
void yCbCrToRgb(int y, int cb, int cr, int& r, int& g, int& b) {
    r = clampToByte(y + 1.402 * (cr - 128));
    g = clampToByte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
    b = clampToByte(y + 1.772 * (cb - 128));
}

// Draws eight colour bars over the upper three quarters and a grey ramp from dark to light below.
// A growing phase moves both to the left, wrapping at the width, which makes successive pictures
// differ. phase must not be negative, as it goes into the bar's index. The caller owns the
// picture.
ZUFakeCapturePicture* makeColourBarPicture(int width, int height, int phase) {
    static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    auto* picture = new ZUFakeCapturePicture(width, height, kCapturePixel8BitYUV);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x += 2) {
            uint8_t luma, cb, cr;
            if (y < height * 3 / 4) {
                // With width 640 and phase 0, x = 100 gives 100 * 8 / 640 = 1, the yellow bar;
                // phase 80 brings that bar to x = 0.
                const int* bar = bars[(x + phase) % width * 8 / width];
                rgbToYCbCr(bar[0], bar[1], bar[2], luma, cb, cr);
            } else {
                luma = static_cast<uint8_t>((x + phase) % width * 256 / width);
                cb = cr = 128;
            }
            picture->setYCbCr(x, y, luma, cb, cr);
        }
    return picture;
}

// ---- the input

class ZUFakeCaptureInput : public ZUCaptureInput {
public:
    // The card is held without a reference: it owns this input, and counting it back would keep
    // both alive forever.
    explicit ZUFakeCaptureInput(ZUFakeCaptureCard* card) : card_(card) {}
    ~ZUFakeCaptureInput() override {
        // The thread goes first, because it uses the callback, the picture and the sound released
        // below.
        stopThread();
        setCallback(nullptr);
        if (picture_) picture_->Release();
        if (sound_) sound_->Release();
    }

    int getDisplayModeIterator(ZUCaptureDisplayModeIterator** iterator) override {
        *iterator = new FakeModeIterator(card_->modes_);
        return kCaptureOk;
    }
    int setCallback(ZUCaptureInputCallback* callback) override {
        card_->logCall(callback ? "setCallback" : "setCallback null");
        // The new callback gains its reference before the old one loses its own, so setting the
        // same callback again cannot destroy it in between.
        if (callback) callback->AddRef();
        ZUCaptureInputCallback* old;
        {
            std::lock_guard<std::mutex> lock(lock_);
            old = callback_;
            callback_ = callback;
        }
        // Released outside the lock, since a last release may run a destructor that calls this
        // input again.
        if (old) old->Release();
        return kCaptureOk;
    }
    int enableVideoInput(uint32_t displayMode, uint32_t pixelFormat, uint32_t flags) override {
        // Failures are matched on the pixel format alone, while the log entry also carries the
        // mode and the flags. A refused call is logged too, and leaves the earlier settings in
        // place.
        const std::string entry = "enableVideoInput " + codeText(pixelFormat);
        card_->logCall(entry + " " + codeText(displayMode) + " " + std::to_string(flags));
        const bool known = std::any_of(card_->modes_.begin(), card_->modes_.end(),
                                       [&](const ZUFakeModeInfo& mode) { return mode.code == displayMode; });
        if (!known || card_->fails(entry)) return kCaptureFail;
        std::lock_guard<std::mutex> lock(lock_);
        displayMode_ = displayMode;
        pixelFormat_ = pixelFormat;
        videoFlags_ = flags;
        return kCaptureOk;
    }
    int enableAudioInput(uint32_t, uint32_t sampleBits, uint32_t) override {
        const std::string entry = "enableAudioInput " + std::to_string(sampleBits);
        card_->logCall(entry);
        if (card_->fails(entry)) return kCaptureFail;
        std::lock_guard<std::mutex> lock(lock_);
        sampleBits_ = sampleBits;
        return kCaptureOk;
    }
    int disableVideoInput() override { return logged("disableVideoInput"); }
    int disableAudioInput() override { return logged("disableAudioInput"); }
    int startStreams() override {
        card_->logCall("startStreams");
        if (card_->fails("startStreams")) return kCaptureFail;
        std::lock_guard<std::mutex> lock(lock_);
        streaming_ = true;
        // The thread starts only if pushAtModeRate came first. After pauseStreams it still exists,
        // and setting streaming_ is enough to resume it.
        if (picture_ && !thread_.joinable()) thread_ = std::thread([this] { pushLoop(); });
        return kCaptureOk;
    }
    int stopStreams() override {
        card_->logCall("stopStreams");
        {
            std::lock_guard<std::mutex> lock(lock_);
            streaming_ = false;
        }
        // The lock is free again by now: stopThread takes it itself, and the thread it joins needs
        // it to finish.
        stopThread();
        return kCaptureOk;
    }
    int pauseStreams() override {
        card_->logCall("pauseStreams");
        std::lock_guard<std::mutex> lock(lock_);
        // The thread keeps its pace while paused and skips its pictures.
        streaming_ = false;
        return kCaptureOk;
    }
    int flushStreams() override { return logged("flushStreams"); }

    // Calls the callback on the caller's thread, and gives false when the input is not streaming
    // or has no callback.
    bool deliver(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) {
        ZUCaptureInputCallback* callback = takeCallbackWhileStreaming();
        if (!callback) return false;
        callback->VideoInputFrameArrived(picture, sound);
        callback->Release();
        return true;
    }
    bool changeFormat(uint32_t events, ZUCaptureDisplayMode* mode, uint32_t detectedFlags) {
        ZUCaptureInputCallback* callback = takeCallbackWhileStreaming();
        if (!callback) return false;
        callback->VideoInputFormatChanged(events, mode, detectedFlags);
        callback->Release();
        return true;
    }
    // Takes over the caller's references: nothing is added here, and the destructor releases both.
    void setPushed(ZUFakeCapturePicture* picture, ZUFakeCaptureSound* sound) {
        std::lock_guard<std::mutex> lock(lock_);
        picture_ = picture;
        sound_ = sound;
    }
    long pushed() const { return pushed_.load(); }
    void stopThread() {
        // A callback on the pushing thread may stop the streams, and a thread cannot join itself.
        // It then goes on, idle while streaming_ is false, until a later stop from another thread.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
        {
            std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        std::lock_guard<std::mutex> lock(lock_);
        // Cleared so that the next startStreams can run a new thread.
        stopping_ = false;
    }

    // Guards the fields below up to sampleBits_, and stopping_; the card's getters take it as
    // well.
    std::mutex lock_;
    ZUCaptureInputCallback* callback_ = nullptr;
    bool streaming_ = false;
    uint32_t displayMode_ = 0, pixelFormat_ = 0, videoFlags_ = 0, sampleBits_ = 0;

private:
    int logged(const char* entry) {
        card_->logCall(entry);
        return card_->fails(entry) ? kCaptureFail : kCaptureOk;
    }
    // Gives the callback with a reference of its own, so it survives a setCallback(nullptr) made
    // while it is being called.
    ZUCaptureInputCallback* takeCallbackWhileStreaming() {
        std::lock_guard<std::mutex> lock(lock_);
        if (!streaming_ || !callback_) return nullptr;
        callback_->AddRef();
        return callback_;
    }
    // The time between frames of the enabled mode: a duration of 1001 on a time scale of 30000
    // gives 33366 microseconds. Without a usable rate it is 33333. Called with lock_ held, as it
    // reads displayMode_.
    std::chrono::microseconds period() {
        for (const ZUFakeModeInfo& mode : card_->modes_)
            if (mode.code == displayMode_ && mode.frameDuration > 0 && mode.timeScale > 0)
                return std::chrono::microseconds(mode.frameDuration * 1000000 / mode.timeScale);
        return std::chrono::microseconds(1000000 / 30);
    }
    void pushLoop() {
        std::unique_lock<std::mutex> lock(lock_);
        auto next = std::chrono::steady_clock::now();
        while (true) {
            // Deadlines add up from the start rather than from the last delivery, so time spent in
            // the callback does not slow the rate. The period is read anew each round and follows
            // a changed mode.
            next += period();
            if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
            if (!streaming_ || !callback_) continue;
            ZUCaptureInputCallback* callback = callback_;
            callback->AddRef();
            // Unlocked for the call, so that the callback can stop, pause or reconfigure this
            // input without blocking on itself.
            lock.unlock();
            callback->VideoInputFrameArrived(picture_, sound_);
            callback->Release();
            pushed_++;
            lock.lock();
        }
    }

    ZUFakeCaptureCard* card_;
    ZUFakeCapturePicture* picture_ = nullptr;
    ZUFakeCaptureSound* sound_ = nullptr;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<long> pushed_{0};
};

// ---- the card

ZUFakeCaptureCard::ZUFakeCaptureCard(std::string name, std::vector<ZUFakeModeInfo> modes)
    : name_(std::move(name)), modes_(std::move(modes)), input_(new ZUFakeCaptureInput(this)) {}

// Drops the card's own reference; if it is the last, the input stops its thread here, while the
// card's log and modes still exist.
ZUFakeCaptureCard::~ZUFakeCaptureCard() {
    input_->Release();
}

int ZUFakeCaptureCard::queryInput(ZUCaptureInput** input) {
    logCall("queryInput");
    if (fails("queryInput")) return kCaptureFail;
    // Every query hands out the same input with one more reference, which the caller releases.
    input_->AddRef();
    *input = input_;
    return kCaptureOk;
}

int ZUFakeCaptureCard::queryAttributes(ZUCaptureAttributes** attributes) {
    if (!hasAttributes) return kCaptureFail;
    *attributes = new FakeAttributes(supportsFormatDetection);
    return kCaptureOk;
}

int ZUFakeCaptureCard::queryOutput(ZUCaptureOutput** output) {
    logCall("queryOutput");
    if (fails("queryOutput")) return kCaptureFail;
    *output = new FakeOutput(this);
    return kCaptureOk;
}

int ZUFakeCaptureCard::getDisplayName(std::string* name) {
    if (!hasDisplayName) return kCaptureFail;
    *name = name_;
    return kCaptureOk;
}

// Takes the name as the call builds it, such as "startStreams" or "enableAudioInput 16", and makes
// it fail until clearFailures. setCallback, stopStreams and pauseStreams are logged but do not
// look here.
void ZUFakeCaptureCard::failCall(const std::string& call) {
    std::lock_guard<std::mutex> lock(logLock_);
    failures_.insert(call);
}

void ZUFakeCaptureCard::clearFailures() {
    std::lock_guard<std::mutex> lock(logLock_);
    failures_.clear();
}

bool ZUFakeCaptureCard::fails(const std::string& entry) {
    std::lock_guard<std::mutex> lock(logLock_);
    return failures_.count(entry) > 0;
}

// A copy, since the pushing thread and the test may log at the same time.
std::vector<std::string> ZUFakeCaptureCard::calls() {
    std::lock_guard<std::mutex> lock(logLock_);
    return calls_;
}

void ZUFakeCaptureCard::logCall(const std::string& entry) {
    std::lock_guard<std::mutex> lock(logLock_);
    calls_.push_back(entry);
}

bool ZUFakeCaptureCard::deliver(ZUCaptureVideoFrame* picture, ZUCaptureAudioPacket* sound) {
    return input_->deliver(picture, sound);
}

bool ZUFakeCaptureCard::changeFormat(uint32_t events, int modeIndex, uint32_t detectedFlags) {
    if (modeIndex < 0 || modeIndex >= static_cast<int>(modes_.size())) return false;
    auto* mode = new FakeMode(modes_[modeIndex]);
    const bool delivered = input_->changeFormat(events, mode, detectedFlags);
    // The card drops its reference once the callback is back; a callback that keeps the mode needs
    // its own.
    mode->Release();
    return delivered;
}

// Has to come before startStreams, which decides there whether to run the thread.
void ZUFakeCaptureCard::pushAtModeRate(ZUFakeCapturePicture* picture, ZUFakeCaptureSound* sound) {
    input_->setPushed(picture, sound);
}

long ZUFakeCaptureCard::pushed() {
    return input_->pushed();
}

bool ZUFakeCaptureCard::isStreaming() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->streaming_;
}

bool ZUFakeCaptureCard::hasCallback() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->callback_ != nullptr;
}

// This and the getters below give the values of the last enable call that succeeded. Disabling or
// stopping does not reset them; before the first enable they are 0.
uint32_t ZUFakeCaptureCard::enabledDisplayMode() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->displayMode_;
}

uint32_t ZUFakeCaptureCard::enabledPixelFormat() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->pixelFormat_;
}

uint32_t ZUFakeCaptureCard::enabledVideoFlags() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->videoFlags_;
}

uint32_t ZUFakeCaptureCard::enabledSampleBits() {
    std::lock_guard<std::mutex> lock(input_->lock_);
    return input_->sampleBits_;
}

// ---- discovery and the backend

class ZUFakeCaptureBackend::Discovery : public ZUCaptureDiscovery {
public:
    ~Discovery() override {
        uninstallDeviceNotifications();
        for (ZUFakeCaptureCard* card : cards_)
            card->Release();
    }
    int installDeviceNotifications(ZUCaptureDeviceNotificationCallback* callback) override {
        std::vector<ZUFakeCaptureCard*> present;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // One listener at a time: a second install fails until the first is uninstalled.
            if (callback_ || !callback) return kCaptureFail;
            callback_ = callback;
            callback_->AddRef();
            present = cards_;
        }
        // Cards added earlier are announced from a copy with the lock released, so the listener
        // may use this discovery meanwhile.
        for (ZUFakeCaptureCard* card : present)
            callback->DeckLinkDeviceArrived(card);
        return kCaptureOk;
    }
    int uninstallDeviceNotifications() override {
        ZUCaptureDeviceNotificationCallback* callback;
        {
            std::lock_guard<std::mutex> lock(lock_);
            callback = callback_;
            callback_ = nullptr;
        }
        if (callback) callback->Release();
        return kCaptureOk;
    }
    void add(ZUFakeCaptureCard* card) {
        card->AddRef();
        // With no listener the card is just listed, and installDeviceNotifications announces it
        // later.
        ZUCaptureDeviceNotificationCallback* callback = listener([&] { cards_.push_back(card); });
        if (!callback) return;
        callback->DeckLinkDeviceArrived(card);
        callback->Release();
    }
    void remove(ZUFakeCaptureCard* card) {
        bool found = false;
        ZUCaptureDeviceNotificationCallback* callback = listener([&] {
            auto it = std::find(cards_.begin(), cards_.end(), card);
            found = it != cards_.end();
            if (found) cards_.erase(it);
        });
        if (callback) {
            if (found) callback->DeckLinkDeviceRemoved(card);
            callback->Release();
        }
        // The list's reference goes last, so the card is still alive while the listener hears of
        // its removal. A card that was not listed is neither announced nor released.
        if (found) card->Release();
    }
    bool installed() {
        std::lock_guard<std::mutex> lock(lock_);
        return callback_ != nullptr;
    }

private:
    // Runs the change under the lock and gives the callback with a reference, or null.
    template <typename Change>
    ZUCaptureDeviceNotificationCallback* listener(Change change) {
        // Changing the list and reading the callback under one lock means that a card added during
        // an install is announced once: by the install if listed before its copy, otherwise by
        // add.
        std::lock_guard<std::mutex> lock(lock_);
        change();
        if (callback_) callback_->AddRef();
        return callback_;
    }

    std::mutex lock_;
    ZUCaptureDeviceNotificationCallback* callback_ = nullptr;
    std::vector<ZUFakeCaptureCard*> cards_;
};

ZUFakeCaptureBackend::ZUFakeCaptureBackend() : discovery_(new Discovery) {}

ZUFakeCaptureBackend::~ZUFakeCaptureBackend() {
    discovery_->Release();
}

// Each call shares the one discovery, so its cards and listener are common to all holders; the
// caller releases its reference.
ZUCaptureDiscovery* ZUFakeCaptureBackend::createDiscovery() {
    if (!withDiscovery) return nullptr;
    discovery_->AddRef();
    return discovery_;
}

ZUCaptureConverter* ZUFakeCaptureBackend::createConverter() {
    return withConverter ? new FakeConverter : nullptr;
}

void ZUFakeCaptureBackend::addCard(ZUFakeCaptureCard* card) {
    discovery_->add(card);
}

void ZUFakeCaptureBackend::removeCard(ZUFakeCaptureCard* card) {
    discovery_->remove(card);
}

bool ZUFakeCaptureBackend::isInstalled() {
    return discovery_->installed();
}
