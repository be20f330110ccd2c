#pragma once
// A sound card's stand-in for a pumped device: a capture card on a simulated clock beside an
// output card, and the device's two threads, on one simulated timeline. Both cards are as coarse
// as real ones: their positions move in whole pieces (a period, two at once, a sound server's
// chunk), the capture's buffer is sized as the device layer sizes it (captureBufferFrames), and
// the output's holds two periods and starts to play once it is full. As the ALSA stream's threads
// do, the output's thread renders a period as soon as it wrote the one before and then waits for
// the card to make room for it, and a capture on a clock of its own has a thread that wakes for
// each piece and reads it (one in step with the output is read by the output's thread before it
// renders); each wakes a little late (up to wakeSeconds, from a fixed seed). The capture's clock
// may run fast or slow against the output's; it may stall (capture nothing for a while), be
// unplugged (gone, then back), and its thread may come late (the card's buffer overruns when it
// holds too little). The output card may be pulled out (the output's thread then renders on a
// timer of its own) and plugged in again empty, and its clock may stop for a moment (a gap in
// what it plays, which no underrun reports). Nothing waits: an hour of audio runs as fast as the
// engine renders.

#include "output/audiodevice/CCAoutput.h"
#include "output/audiodevice/ZUAudioDeviceStream.h"
#include "output/audiodevice/ZUPumpedAudioDevice.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace dravik::test {

enum class CaptureForm {
    kSamePeriod,        // the output's own device: a period whenever one is captured
    kTwoPeriodsAtOnce,  // two periods at once, then none
    kPeriod1024,        // a capture period of 1024 frames beside the output's
    kServerChunks1024,  // a sound server: 1024-frame chunks, on a clock of its own
};

struct CaptureFormCase {
    CaptureForm form;
    const char* name;
};

inline const CaptureFormCase kCaptureForms[] = {
    {CaptureForm::kSamePeriod, "the same period"},
    {CaptureForm::kTwoPeriodsAtOnce, "two periods at once, then none"},
    {CaptureForm::kPeriod1024, "a capture period of 1024 frames"},
    {CaptureForm::kServerChunks1024, "1024-frame chunks of a sound server"},
};

// How late the simulated threads wake for their devices, at most.
constexpr double kWakeSeconds = 0.0003;
// The periods the output card's buffer holds: it plays a period two periods after it was rendered.
constexpr int kOutputBufferPeriods = 2;

class CaptureStandIn final : public ZUCapturePort {
public:
    // Each period the output card plays: its frames (the device's outputs, interleaved) and the
    // moment it starts to play them, in seconds on the simulated clock.
    using Played = std::function<void(const float* frames, int count, double at)>;

    // period: the output's period; channels: the device's inputs; speed: the capture's clock
    // against the output's (1.001: 0.1 % fast). Tells the device its capture before it opens.
    CaptureStandIn(ZUPumpedAudioDevice& device, CaptureForm form, int period, int channels, double speed = 1.0)
        : device_(device), period_(period), channels_(channels), speed_(speed) {
        int capturePeriod = period;
        switch (form) {
            case CaptureForm::kSamePeriod:
                chunk_ = period;
                break;
            case CaptureForm::kTwoPeriodsAtOnce:
                chunk_ = 2 * period;
                break;
            case CaptureForm::kPeriod1024:
                chunk_ = capturePeriod = 1024;
                break;
            case CaptureForm::kServerChunks1024:
                chunk_ = 1024;
                capturePeriod = 0;
                break;
        }
        setUp(capturePeriod, form == CaptureForm::kServerChunks1024 || speed != 1.0);
    }

    // A card whose own period is capturePeriod, delivering `burst` of them at once.
    static CaptureStandIn withPeriod(ZUPumpedAudioDevice& device, int capturePeriod, int period, int channels,
                                     double speed, int burst = 1) {
        CaptureStandIn card(device, CaptureForm::kSamePeriod, period, channels, speed);
        card.chunk_ = burst * capturePeriod;
        card.setUp(capturePeriod, speed != 1.0);
        return card;
    }

    // The device's rate (both sides'), which turns frames into the threads' seconds.
    void setRate(double rate) { rate_ = rate; }
    void setWakeSeconds(double seconds) { wakeSeconds_ = seconds; }
    // A share of the threads' wakes held off the processor besides, by up to `seconds`, as on a
    // busy machine.
    void setHeldOff(double share, double seconds) {
        heldOffShare_ = share;
        heldOffSeconds_ = seconds;
    }
    void onPlayed(Played played) { played_ = std::move(played); }

    // One pass of the output's thread: it renders a period into `out` (or a buffer of the
    // stand-in's when null; the device has as many outputs as inputs, at most 8), then writes it
    // to the card, waiting for the card to make room for it while the capture's thread reads
    // each piece the card brings. Each captured frame comes from source(frame index, frame).
    template <typename Source>
    bool outputPeriod(Source&& source, float* out = nullptr) {
        periods_++;
        // A capture in step with the output is read by the output's thread before it renders.
        if (!device_.captureOnItsOwnClock && periods_ > lateUntil_ && !look(source, now_, false)) return false;
        if (!readCaptureUntil(source, now_)) return false;
        if (outputGone_ && periods_ > outputGoneUntil_) {
            // Plugged in again: an empty card, found by the output's thread before it renders.
            outputGone_ = false;
            freshCard();
            if (!device_.pumpOutputGone(false)) return false;
        }
        float* frames = out ? out : out_.data();
        renderedAt_ = now_;
        if (!device_.pumpOutput(frames, period_)) return false;
        if (outputGone_) {
            now_ += period_ / rate_;  // the thread's own timer
            return true;
        }
        if (periods_ <= outputGoneUntil_) {
            // Pulled out: the write fails; what the card had not played yet is lost.
            outputGone_ = true;
            playUntil(now_);
            queued_.clear();
            return device_.pumpOutputGone(true);
        }
        return write(source, frames);
    }

    // The card captures nothing for the next `periods` output periods (its input is lost).
    void stall(long periods) { stalledUntil_ = periods_ + periods; }
    // The card is gone for the next `periods` output periods, then back (opened again, its buffer
    // empty).
    void unplug(long periods) { goneUntil_ = periods_ + periods; }
    // The capture's thread comes late: nothing is read for the next `periods` output periods.
    void late(long periods) { lateUntil_ = periods_ + periods; }
    // The output card is pulled out for the next `periods` passes of the output's thread, then
    // plugged in again.
    void pullOutput(long periods) { outputGoneUntil_ = periods_ + periods; }
    // The output card's clock stops for `frames` frames at its next step, as a card that loses a
    // moment does: what it plays comes that much later, and nothing reports an underrun.
    void pauseOutput(int frames) {
        if (!started_) return;
        long next = 0;
        while (stepAt(next) <= now_)
            next++;
        pauses_.push_back({next, frames / rate_});
    }

    // The card's place when the last period was rendered: the frames it captured and the part of
    // its next piece its clock had brought by then.
    double position() const {
        if (periods_ <= stalledUntil_ || periods_ <= goneUntil_) return static_cast<double>(brought_);
        return static_cast<double>(brought_) + std::max(0.0, framesAt(renderedAt_) - static_cast<double>(delivered_));
    }
    // When the capture's frame n was at its jack, in seconds on the simulated clock: its clock's
    // frames, with those it lost while it stalled or was unplugged.
    double capturedAt(double frame) const {
        double lost = 0.0;
        for (const Skip& skip : skips_)
            if (frame >= static_cast<double>(skip.from)) lost = static_cast<double>(skip.lost);
        return (frame + lost) / (rate_ * speed_);
    }
    // The simulated time, when the last period was rendered.
    double renderedAt() const { return renderedAt_; }
    // Frames the card captured, and those it lost in its own buffer's overruns.
    long brought() const { return brought_; }
    long lostInBuffer() const { return lost_; }
    int bufferFrames() const { return bufferFrames_; }

    int read(float* into, int frames) override {
        if (periods_ <= goneUntil_) {
            held_.clear();
            head_ = 0;
            return kGone;
        }
        if (overran_) {
            overran_ = false;
            return kOverran;
        }
        const int n = std::min<int>(frames, heldFrames());
        std::copy_n(held_.begin() + static_cast<long>(head_), static_cast<size_t>(n) * channels_, into);
        head_ += static_cast<size_t>(n) * channels_;
        return n;
    }

private:
    struct Skip {
        long from;  // the first frame captured after it
        long lost;  // the clock's frames lost before that one, in all
    };
    struct Pause {
        long fromStep;
        double seconds;
    };
    struct Queued {
        long period;  // of the card's since it started
        std::vector<float> frames;
    };

    int heldFrames() const { return static_cast<int>((held_.size() - head_) / channels_); }
    // The capture's frames by a time, on the simulated clock.
    double framesAt(double time) const { return time * rate_ * speed_; }
    // When the capture's next piece is whole.
    double nextPieceAt() const { return static_cast<double>(delivered_ + chunk_) / (rate_ * speed_); }
    double wake() {
        const double late = wakeSeconds_ * jitter_(random_);
        if (heldOffShare_ <= 0.0 || jitter_(random_) >= heldOffShare_) return late;
        return late + heldOffSeconds_ * jitter_(random_);
    }
    // The output card's k-th step since it started: its period k starts to play.
    double stepAt(long k) const {
        double at = startedAt_ + static_cast<double>(k) * period_ / rate_;
        for (const Pause& pause : pauses_)
            if (k >= pause.fromStep) at += pause.seconds;
        return at;
    }

    void setUp(int capturePeriod, bool ownClock) {
        device_.capturePeriod = capturePeriod;
        device_.captureOnItsOwnClock = ownClock;
        const int ownPeriod = capturePeriod > 0 ? capturePeriod : chunk_;
        bufferFrames_ = std::max(captureBufferFrames(ownPeriod, 1.0, period_, 1.0), chunk_);
        pieceFrames_ = std::min(ownPeriod, kEngineMaxBlockFrames);
        mostReads_ = bufferFrames_ / pieceFrames_ + 2;
        in_.resize(static_cast<size_t>(chunk_) * channels_);
        piece_.resize(static_cast<size_t>(pieceFrames_) * channels_);
        out_.resize(static_cast<size_t>(period_) * 8 * channels_);
        held_.reserve(static_cast<size_t>(bufferFrames_ + chunk_) * channels_);
    }

    void freshCard() {
        started_ = paced_ = false;
        written_ = 0;
        pauses_.clear();
        queued_.clear();
    }

    // The card plays what it holds up to `time`.
    void playUntil(double time) {
        while (!queued_.empty() && stepAt(queued_.front().period) <= time) {
            if (played_) played_(queued_.front().frames.data(), period_, stepAt(queued_.front().period));
            queued_.pop_front();
        }
    }

    // The output's thread writes the period it rendered: into an empty card at once until it is
    // full and starts; then once the card made room for it, as the ALSA stream does.
    template <typename Source>
    bool write(Source& source, const float* frames) {
        if (started_ && stepAt(written_) <= now_) {
            // The card played all it held before this period came: it ran dry, and starts again
            // from this period.
            playUntil(now_);
            freshCard();
            if (!device_.pumpOutputRanDry()) return false;
        }
        if (started_) {
            const double room = stepAt(written_ - kOutputBufferPeriods + 1);
            if (room > now_) {
                lastFull_ = now_;
                const double woke = room + wake();
                if (!readCaptureUntil(source, woke)) return false;
                now_ = woke;
                paced_ = true;
                if (!device_.pumpOutputMoved(now_, now_)) return false;
            } else if (paced_ && !device_.pumpOutputMoved(lastFull_, now_)) {
                return false;
            }
        }
        queued_.push_back({written_, played_
                                         ? std::vector<float>(frames, frames + static_cast<size_t>(period_) * channels_)
                                         : std::vector<float>()});
        written_++;
        if (!started_ && written_ == kOutputBufferPeriods) {
            started_ = true;
            startedAt_ = now_;
        }
        playUntil(now_);
        return true;
    }

    // A capture on a clock of its own is read by its thread as each piece comes, up to `time`.
    template <typename Source>
    bool readCaptureUntil(Source& source, double time) {
        if (periods_ <= lateUntil_) {
            wasLate_ = true;
            return true;
        }
        if (!device_.captureOnItsOwnClock) return true;
        if (wasLate_) {
            // Back from being late, the capture's thread finds what came meanwhile.
            wasLate_ = false;
            if (!look(source, now_, false)) return false;
        }
        for (double piece = nextPieceAt(); piece <= time; piece = nextPieceAt())
            if (!look(source, piece + wake(), true)) return false;
        return true;
    }

    // The capture's thread looks at `now`: the card captured the pieces its clock brought by then,
    // and the connection reads them.
    template <typename Source>
    bool look(Source& source, double now, bool woken) {
        while (nextPieceAt() <= now) {
            capture(source);
            delivered_ += chunk_;
        }
        return device_.pumpCapture(*this, piece_.data(), pieceFrames_, mostReads_, now, woken);
    }

    template <typename Source>
    void capture(Source& source) {
        if (periods_ <= stalledUntil_ || periods_ <= goneUntil_) {
            const long lost = (skips_.empty() ? 0 : skips_.back().lost) + chunk_;
            if (!skips_.empty() && skips_.back().from == brought_)
                skips_.back().lost = lost;
            else
                skips_.push_back({brought_, lost});
            return;
        }
        for (int i = 0; i < chunk_; i++)
            source(brought_ + i, in_.data() + static_cast<size_t>(i) * channels_);
        brought_ += chunk_;
        held_.erase(held_.begin(), held_.begin() + static_cast<long>(head_));
        head_ = 0;
        if (heldFrames() + chunk_ > bufferFrames_) {
            // Its buffer is full: as a card does, it stops, loses what it held and says so once.
            lost_ += heldFrames() + chunk_;
            held_.clear();
            overran_ = true;
            return;
        }
        held_.insert(held_.end(), in_.begin(), in_.end());
    }

    ZUPumpedAudioDevice& device_;
    int period_;
    int channels_;
    double speed_;
    double rate_ = 44100.0;
    double wakeSeconds_ = kWakeSeconds;
    double heldOffShare_ = 0.0;
    double heldOffSeconds_ = 0.0;
    std::mt19937 random_{7};
    std::uniform_real_distribution<double> jitter_{0.0, 1.0};
    int chunk_ = 0;
    int bufferFrames_ = 0;
    int pieceFrames_ = 0;
    int mostReads_ = 0;
    long periods_ = 0;
    long delivered_ = 0;  // chunks' frames the clock brought, captured or not
    long brought_ = 0;    // frames captured (the source's index)
    long lost_ = 0;
    long stalledUntil_ = -1, goneUntil_ = -1, lateUntil_ = -1;
    bool wasLate_ = false;
    double now_ = 0.0;  // the output's thread's
    double renderedAt_ = 0.0;
    bool overran_ = false;
    std::vector<Skip> skips_;
    std::vector<float> held_;  // the capture card's buffer, read from head_ on
    size_t head_ = 0;
    std::vector<float> in_;
    std::vector<float> piece_;
    std::vector<float> out_;
    // The output card: started once full, at startedAt_; the periods written since it started
    // and those it has not played yet; its clock's pauses; and the output's thread's view of it.
    bool started_ = false;
    double startedAt_ = 0.0;
    long written_ = 0;
    std::vector<Pause> pauses_;
    std::deque<Queued> queued_;
    bool paced_ = false;     // a write has waited for room since the card started
    double lastFull_ = 0.0;  // when a write last found the card full
    long outputGoneUntil_ = -1;
    bool outputGone_ = false;
    Played played_;
};

}  // namespace dravik::test
