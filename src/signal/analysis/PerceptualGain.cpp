/*
 * Measures how loud a title sounds and returns the gain in dB that brings it to a reference level.
 * Samples run through a Yule-Walker and then a Butterworth filter, the mean square of each 50 ms
 * window is counted in a histogram of levels, and the title gain is read from the level its
 * loudest 5% of windows reach. A supported rate has to be set before samples are accepted. Filter
 * histories and the partly filled window carry over between AnalyzeSamples() calls, so a title may
 * arrive in blocks of any size. GetTitleGain() closes the title and adds its histogram to the
 * album's.
 */
#include "signal/analysis/PerceptualGain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// B holds the weights of the inputs and A those of the earlier outputs, index k reaching k samples
// back. A[0] is 1 in every row, so the filter steps leave it out.
struct GainFilter {
    long rate;
    float yuleB[PerceptualGain::kOrder + 1];
    float yuleA[PerceptualGain::kOrder + 1];
    float butterB[3];
    float butterA[3];
};

// The published ReplayGain equal-loudness filters, one row per supported rate.
const GainFilter kFilters[9] = {
    {48000,
     {0.03857599435200f, -0.02160367184185f, -0.00123395316851f, -0.00009291677959f, -0.01655260341619f,
      0.02161526843274f, -0.02074045215285f, 0.00594298065125f, 0.00306428023191f, 0.00012025322027f,
      0.00288463683916f},
     {1.0f, -3.84664617118067f, 7.81501653005538f, -11.34170355132042f, 13.05504219327545f, -12.28759895145294f,
      9.48293806319790f, -5.87257861775999f, 2.75465861874613f, -0.86984376593551f, 0.13919314567432f},
     {0.98621192462708f, -1.97242384925416f, 0.98621192462708f},
     {1.0f, -1.97223372919527f, 0.97261396931306f}},
    {44100,
     {0.05418656406430f, -0.02911007808948f, -0.00848709379851f, -0.00851165645469f, -0.00834990904936f,
      0.02245293253339f, -0.02596338512915f, 0.01624864962975f, -0.00240879051584f, 0.00674613682247f,
      -0.00187763777362f},
     {1.0f, -3.47845948550071f, 6.36317777566148f, -8.54751527471874f, 9.47693607801280f, -8.81498681370155f,
      6.85401540936998f, -4.39470996079559f, 2.19611684890774f, -0.75104302451432f, 0.13149317958808f},
     {0.98500175787242f, -1.97000351574484f, 0.98500175787242f},
     {1.0f, -1.96977855582618f, 0.97022847566350f}},
    {32000,
     {0.15457299681924f, -0.09331049056315f, -0.06247880153653f, 0.02163541888798f, -0.05588393329856f,
      0.04781476674921f, 0.00222312597743f, 0.03174092540049f, -0.01390589421898f, 0.00651420667831f,
      -0.00881362733839f},
     {1.0f, -2.37898834973084f, 2.84868151156327f, -2.64577170229825f, 2.23697657451713f, -1.67148153367602f,
      1.00595954808547f, -0.45953458054983f, 0.16378164858596f, -0.05032077717131f, 0.02347897407020f},
     {0.97938932735214f, -1.95877865470428f, 0.97938932735214f},
     {1.0f, -1.95835380975398f, 0.95920349965459f}},
    {24000,
     {0.30296907319327f, -0.22613988682123f, -0.08587323730772f, 0.03282930172664f, -0.00915702933434f,
      -0.02364141202522f, -0.00584456039913f, 0.06276101321749f, -0.00000828086748f, 0.00205861885564f,
      -0.02950134983287f},
     {1.0f, -1.61273165137247f, 1.07977492259970f, -0.25656257754070f, -0.16276719120440f, -0.22638893773906f,
      0.39120800788284f, -0.22138138954925f, 0.04500235387352f, 0.02005851806501f, 0.00302439095741f},
     {0.97531843204928f, -1.95063686409857f, 0.97531843204928f},
     {1.0f, -1.95002759149878f, 0.95124613669835f}},
    {22050,
     {0.33642304856132f, -0.25572241425570f, -0.11828570177555f, 0.11921148675203f, -0.07834489609479f,
      -0.00469977914380f, -0.00589500224440f, 0.05724228140351f, 0.00832043980773f, -0.01635381384540f,
      -0.01760176568150f},
     {1.0f, -1.49858979367799f, 0.87350271418188f, 0.12205022308084f, -0.80774944671438f, 0.47854794562326f,
      -0.12453458140019f, -0.04067510197014f, 0.08333755284107f, -0.04237348025746f, 0.02977207319925f},
     {0.97316523498161f, -1.94633046996323f, 0.97316523498161f},
     {1.0f, -1.94561023566527f, 0.94705070426118f}},
    {16000,
     {0.44915256608450f, -0.14351757464547f, -0.22784394429749f, -0.01419140100551f, 0.04078262797139f,
      -0.12398163381748f, 0.04097565135648f, 0.10478503600251f, -0.01863887810927f, -0.03193428438915f,
      0.00541907748707f},
     {1.0f, -0.62820619233671f, 0.29661783706366f, -0.37256372942400f, 0.00213767857124f, -0.42029820170918f,
      0.22199650564824f, 0.00613424350682f, 0.06747620744683f, 0.05784820375801f, 0.03222754072173f},
     {0.96454515552826f, -1.92909031105652f, 0.96454515552826f},
     {1.0f, -1.92783286977036f, 0.93034775234268f}},
    {12000,
     {0.56619470757641f, -0.75464456939302f, 0.16242137742230f, 0.16744243493672f, -0.18901604199609f,
      0.30931782841830f, -0.27562961986224f, 0.00647310677246f, 0.08647503780351f, -0.03788984554840f,
      -0.00588215443421f},
     {1.0f, -1.04800335126349f, 0.29156311971249f, -0.26806001042947f, 0.00819999645858f, 0.45054734505008f,
      -0.33032403314006f, 0.06739368333110f, -0.04784254229033f, 0.01639907836189f, 0.01807364323573f},
     {0.96009142950541f, -1.92018285901082f, 0.96009142950541f},
     {1.0f, -1.91858953033784f, 0.92177618768381f}},
    {11025,
     {0.58100494960553f, -0.53174909058578f, -0.14289799034253f, 0.17520704835522f, 0.02377945217615f,
      0.15558449135573f, -0.25344790059353f, 0.01628462406333f, 0.06920467763959f, -0.03721611395801f,
      -0.00749618797172f},
     {1.0f, -0.51035327095184f, -0.31863563325245f, -0.20256413484477f, 0.14728154134330f, 0.38952639978999f,
      -0.23313271880868f, -0.05246019024463f, -0.02505961724053f, 0.02442357316099f, 0.01818801111503f},
     {0.95856916599601f, -1.91713833199203f, 0.95856916599601f},
     {1.0f, -1.91542108074780f, 0.91885558323625f}},
    {8000,
     {0.53648789255105f, -0.42163034350696f, -0.00275953611929f, 0.04267842219415f, -0.10214864179676f,
      0.14590772289388f, -0.02459864859345f, -0.11202315195388f, -0.04060034127000f, 0.04788665548180f,
      -0.02217936801134f},
     {1.0f, -0.25049871956020f, -0.43193942311114f, -0.03424681017675f, -0.04678328784242f, 0.26408300200955f,
      0.15113130533216f, -0.17556493366449f, -0.18823009262115f, 0.05477720428674f, 0.04704409688120f},
     {0.94597685600279f, -1.89195371200558f, 0.94597685600279f},
     {1.0f, -1.88903307939452f, 0.89487434461664f}},
};

// The level in dB that needs no change: a title read at histogram index 6482 gets a gain of about
// 0 dB.
constexpr float kPinkReference = 64.82f;

// How many windows of a title make its loudest 5%.
uint64_t loudestWindows(uint64_t total) {
    // Rounding up makes one window enough for a short title: 1 window gives 1, 30 windows give 2.
    return static_cast<uint64_t>(std::ceil(static_cast<double>(total) * 0.05));
}

}  // namespace

PerceptualGain::PerceptualGain() {
    std::memset(title_, 0, sizeof(title_));
    std::memset(album_, 0, sizeof(album_));
}

// Starts a new album as well as a new title. With an unsupported rate the album histogram is left
// as it was.
int PerceptualGain::InitGainAnalysis(long sampleRate) {
    if (!ResetSampleFrequency(sampleRate)) return 0;
    std::memset(album_, 0, sizeof(album_));
    return 1;
}

// Starts a new title at this rate and keeps the album histogram. The rate must match a table row
// exactly; otherwise rateIndex_ becomes -1, which makes AnalyzeSamples() refuse samples, while
// histograms and filter state stay untouched.
int PerceptualGain::ResetSampleFrequency(long sampleRate) {
    int index = -1;
    for (int i = 0; i < 9; i++)
        if (kFilters[i].rate == sampleRate) index = i;
    rateIndex_ = index;
    if (index < 0) return 0;
    // Rounded up to whole samples: 44100 Hz gives 2205, 11025 Hz gives 552 (from 551.25).
    window_ = static_cast<int>(std::ceil(static_cast<double>(sampleRate) * 0.05));
    clearFilterState();
    std::memset(title_, 0, sizeof(title_));
    return 1;
}

// Also drops a partly filled window, so leftover samples shorter than a window do not reach the
// histogram.
void PerceptualGain::clearFilterState() {
    left_ = Channel{};
    right_ = Channel{};
    windowFill_ = 0;
}

// Counts finished windows only: samples still waiting in a partly filled window do not show here.
bool PerceptualGain::hasTitleWindows() const {
    for (uint32_t c : title_)
        if (c) return true;
    return false;
}

// The title gain reads the level that the loudest 5% of windows reach: the title is audible
// when at least that many windows lie above the lowest level.
bool PerceptualGain::hasAudibleWindows() const {
    uint64_t total = 0, above = 0;
    for (int i = 0; i < kHistogramSize; i++) {
        total += title_[i];
        // Index 0 also collects everything that finishWindow() clamps up from below, silence
        // included, so it does not count as audible.
        if (i > 0) above += title_[i];
    }
    // Without the first test an empty title would pass, since 0 >= 0. With 200 windows, 10 must
    // lie above index 0.
    return total > 0 && above >= loudestWindows(total);
}

// Filters n samples of one channel into the current window. `in` may be read back kOrder
// samples (the caller guarantees real history there).
namespace {

// One sample of the Yule-Walker stage; the terms are added in a fixed order, so that every
// caller gets the same bits.
// last is st[-1], passed in a register: the chain need not wait for it to be stored and read.
inline float yuleStep(const GainFilter& f, const float* in, const float* st, float last) {
    // Terms are summed in double and rounded to float once at the end; that rounded value is what
    // later steps feed back. Both in and st must be readable kOrder places back.
    double y = static_cast<double>(in[0]) * f.yuleB[0];
    y += static_cast<double>(in[-1]) * f.yuleB[1] - static_cast<double>(last) * f.yuleA[1];
    for (int k = 2; k <= PerceptualGain::kOrder; k++)
        y += static_cast<double>(in[-k]) * f.yuleB[k] - static_cast<double>(st[-k]) * f.yuleA[k];
    return static_cast<float>(y);
}

// last is o[-1].
inline float butterStep(const GainFilter& f, const float* st, const float* o, float last) {
    // The input here is the Yule-Walker output st, not the original sample. filterPieces() repeats
    // this order of terms, and changing it in one place alone could alter the last bits.
    return static_cast<float>(static_cast<double>(st[0]) * f.butterB[0] + static_cast<double>(st[-1]) * f.butterB[1] -
                              static_cast<double>(last) * f.butterA[1] + static_cast<double>(st[-2]) * f.butterB[2] -
                              static_cast<double>(o[-2]) * f.butterA[2]);
}

}  // namespace

// Each filter is a chain of dependent steps: the Butterworth step of a sample runs beside the
// Yule-Walker step of the next, and each value is still formed exactly as before.
void PerceptualGain::filterPiece(Channel& ch, const float* in, int pos, int n) {
    // Needs a valid rateIndex_, which AnalyzeSamples() checks before it gets here.
    const GainFilter& f = kFilters[rateIndex_];
    // The first kOrder slots hold the last outputs of the previous window, so looking back from
    // the window's first sample finds real history. Sample pos of the window lies at slot kOrder +
    // pos.
    float* st = ch.step + kOrder + pos;
    float* o = ch.out + kOrder + pos;
    double sum = 0;
    float lastSt = st[-1], lastO = o[-1];
    for (int i = 0; i < n; i++) {
        st[i] = lastSt = yuleStep(f, in + i, st + i, lastSt);
        o[i] = lastO = butterStep(f, st + i, o + i, lastO);
        sum += static_cast<double>(lastO) * lastO;
    }
    // The piece is summed apart and added once, as filterPieces() does, so mono and stereo input
    // round alike.
    ch.sum += sum;
}

// Both channels at once, as the two lanes of one vector: the same operations in the same
// order as filterPiece, so each channel's values keep every bit.
void PerceptualGain::filterPieces(const float* inL, const float* inR, int pos, int n) {
    using Floats = float __attribute__((vector_size(8)));
    const GainFilter& f = kFilters[rateIndex_];
    // Lane 0 is the left channel and lane 1 the right; both use the same coefficient.
    auto both = [](double v) { return Lanes{v, v}; };
    // The value stored as a float, read back as the double the next steps use.
    auto asStored = [](Lanes v) { return __builtin_convertvector(__builtin_convertvector(v, Floats), Lanes); };
    Lanes yuleB[kOrder + 1], yuleA[kOrder + 1], butterB[3], butterA[3];
    for (int k = 0; k <= kOrder; k++) {
        yuleB[k] = both(f.yuleB[k]);
        yuleA[k] = both(f.yuleA[k]);
    }
    for (int k = 0; k < 3; k++) {
        butterB[k] = both(f.butterB[k]);
        butterA[k] = both(f.butterA[k]);
    }
    float* stL = left_.step + kOrder + pos;
    float* stR = right_.step + kOrder + pos;
    float* oL = left_.out + kOrder + pos;
    float* oR = right_.out + kOrder + pos;
    // lanes_ is working space filled anew for each piece and indexed from the piece's start, not
    // from pos. What lasts between pieces is in left_ and right_.
    Lanes* x = lanes_.in + kOrder;
    Lanes* st = lanes_.step + kOrder;
    Lanes* o = lanes_.out + kOrder;
    // Starts at -kOrder, so both inputs need kOrder readable samples before the piece.
    for (int i = -kOrder; i < n; i++)
        x[i] = Lanes{inL[i], inR[i]};
    // Loads the outputs just before this piece, from the same window or from the history in front
    // of it.
    for (int i = -kOrder; i < 0; i++) {
        st[i] = Lanes{stL[i], stR[i]};
        o[i] = Lanes{oL[i], oR[i]};
    }
    Lanes sum = {0, 0};
    // The newest values of both chains stay in registers, as in filterPiece.
    Lanes lastSt = st[-1], lastO = o[-1];
    for (int i = 0; i < n; i++) {
        // The newest output comes from lastSt and the older ones from st, so the loop starts at 2,
        // with the terms in the order yuleStep() uses.
        Lanes y = x[i] * yuleB[0];
        y += x[i - 1] * yuleB[1] - lastSt * yuleA[1];
#pragma GCC unroll 16
        for (int k = 2; k <= kOrder; k++)
            y += x[i - k] * yuleB[k] - st[i - k] * yuleA[k];
        // Rounding to float and back matters: feeding back the full double would make the results
        // drift from those of filterPiece().
        const Lanes step = asStored(y);
        st[i] = step;
        const Lanes out = asStored(step * butterB[0] + lastSt * butterB[1] - lastO * butterA[1] +
                                   st[i - 2] * butterB[2] - o[i - 2] * butterA[2]);
        o[i] = out;
        lastSt = step;
        lastO = out;
        sum += out * out;
        // Written back to each channel because the next piece, finishWindow() and a later mono
        // call read their history there.
        stL[i] = static_cast<float>(step[0]);
        stR[i] = static_cast<float>(step[1]);
        oL[i] = static_cast<float>(out[0]);
        oR[i] = static_cast<float>(out[1]);
    }
    left_.sum += sum[0];
    right_.sum += sum[1];
}

void PerceptualGain::finishWindow() {
    // The mean over both channels. For mono input the right sum is a copy of the left, so the
    // result is the left channel's own mean square.
    double meanSquare = (left_.sum + right_.sum) / window_ * 0.5;
    // The level is in hundredths of a dB: a mean square of 1000000 gives 6000, which is 60 dB. The
    // tiny addend keeps the logarithm finite in silence, where the result of about -37000 is
    // clamped to 0 below.
    int level = static_cast<int>(1000.0 * std::log10(meanSquare + 1e-37));
    level = std::clamp(level, 0, kHistogramSize - 1);
    title_[level]++;
    for (Channel* ch : {&left_, &right_}) {
        ch->sum = 0;
        // The window's last kOrder outputs move to the front, where the next window's first
        // samples look for them. Without this each window would start from stale history.
        std::memmove(ch->step, ch->step + window_, kOrder * sizeof(float));
        std::memmove(ch->out, ch->out + window_, kOrder * sizeof(float));
    }
    windowFill_ = 0;
}

// Returns 1 when the samples were taken and 0 when they were refused. An empty block succeeds even
// before a rate is set, but a channel count other than 1 or 2 is refused first. For mono, right is
// ignored and may be null.
int PerceptualGain::AnalyzeSamples(const float* left, const float* right, long count, int channels) {
    if (channels != 1 && channels != 2) return 0;
    if (count <= 0) return 1;
    if (rateIndex_ < 0 || !left || (channels == 2 && !right)) return 0;
    const bool mono = channels == 1;
    const int head = static_cast<int>(std::min<long>(count, kOrder));
    // The block's first samples go right behind the kept history, because the filters look back
    // kOrder samples and nothing before the caller's pointer may be read.
    std::memcpy(left_.inPre + kOrder, left, head * sizeof(float));
    if (!mono) std::memcpy(right_.inPre + kOrder, right, head * sizeof(float));

    long pos = 0;
    while (pos < count) {
        // A piece ends at the window's end at the latest, so one piece belongs to one window.
        int n = static_cast<int>(std::min<long>(count - pos, window_ - windowFill_));
        const float* l;
        const float* r;
        if (pos < kOrder) {
            // The call's first samples filter from the kept copy, whose front holds the
            // previous call's last inputs: calls join as one signal.
            n = std::min(n, kOrder - static_cast<int>(pos));
            l = left_.inPre + kOrder + pos;
            r = right_.inPre + kOrder + pos;
        } else {
            // From here on the kOrder samples before pos lie inside the caller's own block, so no
            // copy is needed.
            l = left + pos;
            r = mono ? nullptr : right + pos;
        }
        if (mono) {
            filterPiece(left_, l, windowFill_, n);
            right_.sum = left_.sum;  // both channels carry the same samples: filter once, count twice
        } else {
            filterPieces(l, r, windowFill_, n);
        }
        pos += n;
        windowFill_ += n;
        // Closing a full window at once leaves room in the next one, so each pass of the loop
        // takes at least one sample.
        if (windowFill_ == window_) finishWindow();
    }

    // Has to follow the filtering, which still reads the old history from inPre.
    keepInputTail(left_, left, count);
    if (mono)
        mirrorLeftChannel();
    else
        keepInputTail(right_, right, count);
    return 1;
}

void PerceptualGain::keepInputTail(Channel& ch, const float* in, long count) {
    // A short block keeps part of the older history: with count 3 the three oldest samples drop
    // out and the three new ones, copied in behind by AnalyzeSamples(), move to the end. The
    // ranges overlap, hence memmove.
    if (count < kOrder)
        std::memmove(ch.inPre, ch.inPre + count, kOrder * sizeof(float));
    else
        std::memcpy(ch.inPre, in + count - kOrder, kOrder * sizeof(float));
}

// After mono input the right channel's histories equal the left's, so a later stereo call
// continues both channels correctly.
void PerceptualGain::mirrorLeftChannel() {
    // Covers the history and the filled part of the window; the slots behind that are written
    // before they are read.
    const size_t used = static_cast<size_t>(kOrder + windowFill_) * sizeof(float);
    std::memcpy(right_.inPre, left_.inPre, sizeof(left_.inPre));
    std::memcpy(right_.step, left_.step, used);
    std::memcpy(right_.out, left_.out, used);
    right_.sum = left_.sum;
}

// This closes the title rather than just reading it: a second call without new full windows
// returns GAIN_NOT_ENOUGH_SAMPLES.
float PerceptualGain::GetTitleGain() {
    uint64_t total = 0;
    for (uint32_t c : title_)
        total += c;
    float gain = GAIN_NOT_ENOUGH_SAMPLES;
    if (total > 0) {
        // Signed, because the subtraction below may go past zero.
        int64_t upper = static_cast<int64_t>(loudestWindows(total));
        int i = kHistogramSize;
        // Walks down from the loudest level until 5% of the windows are covered. With 100 windows
        // 5 are needed: 3 at 7000 leave 2, 4 at 6500 bring it to -2, so i is 6500 and the gain is
        // 64.82 - 65 = -0.18 dB. The count needed is at most the total, so the loop breaks before
        // i runs below 0.
        while (i-- > 0) {
            upper -= title_[i];
            if (upper <= 0) break;
        }
        gain = kPinkReference - static_cast<float>(i) / 100.0f;
    }
    // Moves the title's counts into the album and empties the title in the same pass, so no window
    // is counted twice.
    for (int i = 0; i < kHistogramSize; i++) {
        album_[i] += title_[i];
        title_[i] = 0;
    }
    // The next title starts without this one's filter tail. Rate and window length stay, so it can
    // be fed without another reset.
    clearFilterState();
    return gain;
}
