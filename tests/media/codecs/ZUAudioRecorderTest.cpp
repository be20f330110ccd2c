/*
 * Records a known tone, or a few hand-picked floats, closes the recorder, then reads the file back
 * to compare frame counts, pitch and sample values. The first constructor argument picks how audio
 * travels: true queues it for a writer thread, false writes it within putSamples; the second asks
 * for mono. Reading back comes after close, when queued audio and the header's length are expected
 * to be in the file. Stalls and full disks are staged by two helpers that change state of the
 * whole process, a signal action and a resource limit. Both undo this in their destructors, so
 * tests keep them in inner blocks.
 */
#include "AudioTool.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "ToneCheck.h"
#include "base/common/ZURealtime.h"
#include "media/codecs/ZUAudioRecorder.h"
#include "media/codecs/ZUDecoderAiff.h"
#include "media/codecs/ZUDecoderWav.h"
#include "media/codecs/ZUEncoderLame.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using dravik::test::TempDir;

// Hands the recorder `frames` of a 440 Hz tone in blocks of 4410, as the audio thread does.
void feedTone(ZUAudioRecorder& recorder, int frames, int channels = 2) {
    std::vector<float> stereo = dravik::test::stereoSine(440.0, frames, 0.5);
    std::vector<float> block;
    for (int done = 0; done < frames; done += 4410) {
        int n = std::min(4410, frames - done);
        // The tone is interleaved stereo, so frame `done` starts at float 2 * done: the second
        // block begins at 8820.
        const float* data = stereo.data() + 2 * done;
        if (channels == 1) {
            // A mono recorder takes one float per frame, so the left channel is copied out; the
            // count passed on stays in frames either way.
            block.assign(n, 0.0f);
            for (int i = 0; i < n; ++i)
                block[i] = data[2 * i];
            data = block.data();
        }
        // Opened after the mono copy, so that the scratch buffer's allocation stays outside the
        // scope and only the recorder's own work runs as the audio thread.
        ZURealtime::AudioThreadScope audio;
        EXPECT_EQ(recorder.putSamples(data, n), n);
    }
}

// Reads a WAV or AIFF file back as host-order 16-bit samples.
template <typename Reader>
std::vector<short> readBack(const std::string& path, TDSPAudioFormat& format) {
    Reader reader(0);
    ZUCodecBase::OpenStruct os;
    os.path = path.c_str();
    // A file that does not open gives no samples and leaves the caller's format as it was.
    if (!reader.open(&os)) return {};
    format = os.format;
    std::vector<short> samples(static_cast<size_t>(format.length) * format.channels);
    int got = reader.getSamples(reinterpret_cast<char*>(samples.data()), format.length, 0);
    // The buffer was sized from the header's length; cutting it to what the reader delivered lets
    // a caller notice a header that promises more audio than there is.
    samples.resize(static_cast<size_t>(got) * format.channels);
    // The reader hands samples over in the file's byte order and says whether that differs from
    // the host's, as big-endian AIFF does on a little-endian machine.
    if (reader.getNeedEndianConversion())
        for (short& s : samples)
            s = static_cast<short>(__builtin_bswap16(static_cast<unsigned short>(s)));
    return samples;
}

// Undoes the recorder's scale, in which 1.0 is stored as 30000: a peak of 0.5 is stored as 15000
// and comes back as 0.5.
std::vector<float> toFloats(const std::vector<short>& samples) {
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = samples[i] / 30000.0f;
    return out;
}

TEST(ZUAudioRecorder, RecordsTheFormatItsExtensionNamesInAnyCase) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {{"take.wav", "wav"},   {"TAKE.WAV", "wav"}, {"take.aif", "aiff"},
                 {"Take.AIFF", "aiff"}, {"take.mp3", "mp3"}, {"TAKE.Mp3", "mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        ZUAudioRecorder recorder(true, false);
        ASSERT_TRUE(recorder.open(path.c_str()));
        EXPECT_EQ(recorder.getFilename(), ZUString(path.c_str()));
        feedTone(recorder, 44100);
        recorder.close();
        // Closing sets the clock back to zero, so a test that wants the recorded time must ask
        // before close.
        EXPECT_EQ(recorder.getSeconds(), 0.0f);
        EXPECT_EQ(recorder.getDroppedFrames(), 0);

        std::vector<float> audio;
        TDSPAudioFormat format;
        if (std::string(c.kind) == "mp3") {
            std::string head = dravik::test::readFileBytes(path).substr(0, 1000);
            EXPECT_NE(head.find("Xing"), std::string::npos) << "MP3 recordings use a variable bit rate";
            audio = dravik::test::decodeWithFfmpeg(path, 2, dir.path());
            // An encoder may pad the ends, so the decoded length may be off by 0.03 s, about 1300
            // frames; the WAV and AIFF cases below must match exactly.
            EXPECT_NEAR(audio.size() / 2 / 44100.0, 1.0, 0.03);
        } else {
            std::vector<short> samples = std::string(c.kind) == "wav" ? readBack<ZUDecoderWav>(path, format)
                                                                      : readBack<ZUDecoderAiff>(path, format);
            EXPECT_EQ(format.sampleRate, 44100);
            EXPECT_EQ(format.channels, 2);
            EXPECT_EQ(format.bitDepth2, 16);
            EXPECT_EQ(format.length, 44100) << "every block, the last included, is in the file";
            audio = toFloats(samples);
        }
        auto tone = dravik::test::measureTone(audio, 2, 44100);
        EXPECT_NEAR(tone.frequency, 440.0, 3.0);
        // A sine's RMS is its peak divided by the square root of two, here about 0.354, so a wrong
        // scale shows even when the pitch is right.
        EXPECT_NEAR(tone.rms, 0.5 / std::sqrt(2.0), 0.03);
    }
}

TEST(ZUAudioRecorder, RefusesFormatsWithoutAWriter) {
    TempDir dir;
    ZUAudioRecorder recorder(true, false);
    for (const char* name : {"take.ogg", "take.flac", "take"})
        EXPECT_FALSE(recorder.open(dir.file(name).c_str()));
    EXPECT_FALSE(recorder.open(dir.file("no-folder/take.wav").c_str()));
    float frame[2] = {0.1f, 0.1f};
    EXPECT_EQ(recorder.putSamples(frame, 1), 0);

    // The list is restored before open is called, so the refusal below rests on what the recorder
    // found while it was constructed. Restoring it also keeps later MP3 tests working.
    ZUEncoderLame::setLibraryFiles({"/nonexistent/libmp3lame.so.0"});
    ZUAudioRecorder withoutLame(true, false);
    ZUEncoderLame::setLibraryFiles(ZULameLibrary::defaultCandidates());
    EXPECT_FALSE(withoutLame.open(dir.file("take.mp3").c_str()));
    // Without the MP3 library only MP3 is refused; the same recorder still opens a WAV after the
    // failed try.
    EXPECT_TRUE(withoutLame.open(dir.file("take.wav").c_str()));
    withoutLame.close();
}

TEST(ZUAudioRecorder, ConvertsFloatsWithHeadroomAndWritesDirectly) {
    TempDir dir;
    std::string path = dir.file("direct.wav");
    ZUAudioRecorder recorder(false, false);
    ASSERT_TRUE(recorder.open(path.c_str()));
    const float frames[] = {1.5f, -0.5f, 0.25f, -2.0f, 0.00002f, -0.99999f};
    EXPECT_EQ(recorder.putSamples(frames, 3), 3);
    EXPECT_NEAR(recorder.getSeconds(), 3 / 44100.0, 1e-7);
    recorder.close();
    TDSPAudioFormat format;
    std::vector<short> samples = readBack<ZUDecoderWav>(path, format);
    // Each float times 30000, cut toward zero and clamped to 16 bits: 1.5 gives 45000 and is held
    // at 32767, -2.0 at -32768, 0.00002 gives 0.6 and becomes 0, -0.99999 gives -29999.7 and
    // becomes -29999. Peaks up to about 1.09 fit without clipping.
    EXPECT_EQ(samples, (std::vector<short>{32767, -15000, 7500, -32768, 0, -29999}));
}

TEST(ZUAudioRecorder, MonoRecordingsHaveOneChannel) {
    TempDir dir;
    std::string path = dir.file("mono.aiff");
    ZUAudioRecorder recorder(true, true);
    ASSERT_TRUE(recorder.open(path.c_str()));
    feedTone(recorder, 22050, 1);
    recorder.close();
    TDSPAudioFormat format;
    std::vector<short> samples = readBack<ZUDecoderAiff>(path, format);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.length, 22050);
    EXPECT_NEAR(dravik::test::measureTone(toFloats(samples), 1, 44100).frequency, 440.0, 3.0);
}

TEST(ZUAudioRecorder, AWriterSecondsBehindLosesNothing) {
    TempDir dir;
    dravik::test::LogCapture log;
    std::string path = dir.file("stall.wav");
    ZUAudioRecorder recorder(true, false);
    ASSERT_TRUE(recorder.open(path.c_str()));
    // Three seconds queued faster than the writer's passes take them: a disk or an encoder that
    // stalls this long on a busy machine.
    std::vector<float> block = dravik::test::stereoSine(440.0, 4410);
    int fed = 0;
    for (int i = 0; i < 30; ++i, fed += 4410) {
        ZURealtime::AudioThreadScope audio;
        EXPECT_EQ(recorder.putSamples(block.data(), 4410), 4410);
    }
    // Close has to wait for the writer to empty the queue: the file must hold all 132300 frames
    // fed, though they arrived in far less than three seconds.
    recorder.close();
    EXPECT_EQ(recorder.getDroppedFrames(), 0);
    EXPECT_FALSE(log.contains("dropped")) << log.text();
    TDSPAudioFormat format;
    readBack<ZUDecoderWav>(path, format);
    EXPECT_EQ(format.length, fed);
}

// Holds a thread of this process, found by its name, in a signal handler until released: a
// writer stalled for as long as a test needs, however fast or loaded the machine.
class ThreadHold {
public:
    // Returns once the thread sits in the handler, or after ten seconds at most. Failure to find
    // or signal it is not reported here, so callers check holding().
    explicit ThreadHold(const std::string& name) {
        held_ = false;
        released_ = false;
        struct sigaction action = {};
        action.sa_handler = &ThreadHold::hold;
        sigaction(SIGUSR2, &action, &old_);
        // A thread just started may not have its name yet.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_t tid = find(name);
        for (; tid < 0 && std::chrono::steady_clock::now() < end; tid = find(name))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // tgkill aims at that one thread; a signal sent to the process could be handled by any
        // thread that does not block it.
        if (tid < 0 || syscall(SYS_tgkill, getpid(), tid, SIGUSR2) != 0) return;
        while (!held_.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the thread go and waits for it before the earlier signal action comes back.
    ~ThreadHold() {
        release();
        sigaction(SIGUSR2, &old_, nullptr);
    }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;
    bool holding() const { return held_.load() && !released_.load(); }
    // Waits until the handler is done, and returns at once if no thread is held, so a second call
    // does no harm.
    void release() {
        released_ = true;
        while (held_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    // Each directory under /proc/self/task is named by a thread id, and its comm file holds the
    // thread's name. Linux keeps 15 characters of a name, so a longer one would never match.
    static pid_t find(const std::string& name) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string line;
            if (std::getline(comm, line) && line == name) return std::atoi(task.path().filename().c_str());
        }
        return -1;
    }
    // Runs on the held thread itself. Clearing held_ comes last, since release() waits for it; a
    // sleep cut short does no harm because the loop checks released_ again.
    static void hold(int) {
        held_ = true;
        const timespec pause = {0, 1000000};
        while (!released_.load())
            nanosleep(&pause, nullptr);
        held_ = false;
    }
    // Static because a signal handler gets no object to work on. All holds therefore share these
    // flags, and only one may exist at a time.
    static inline std::atomic<bool> held_{false};
    static inline std::atomic<bool> released_{false};
    struct sigaction old_ = {};
};

TEST(ZUAudioRecorder, AFullBufferIsLoggedAndCounted) {
    TempDir dir;
    dravik::test::LogCapture log;
    std::string path = dir.file("burst.wav");
    ZUAudioRecorder recorder(true, false);
    ASSERT_TRUE(recorder.open(path.c_str()));
    // Twenty seconds while the writer is held: more than the buffer holds until its next pass.
    std::vector<float> block = dravik::test::stereoSine(440.0, 4410);
    int fed = 0;
    {
        // The end of this block releases the writer before close, so the audio still queued can
        // reach the file.
        ThreadHold writer("recording");
        ASSERT_TRUE(writer.holding()) << "the recording thread was not found";
        for (int i = 0; i < 200; ++i, fed += 4410) {
            ZURealtime::AudioThreadScope audio;
            // A full buffer does not show in the return value: the block counts as taken, and the
            // loss appears only in the dropped count and the log.
            EXPECT_EQ(recorder.putSamples(block.data(), 4410), 4410);
        }
    }
    recorder.close();
    long long dropped = recorder.getDroppedFrames();
    EXPECT_GT(dropped, 0);
    EXPECT_TRUE(log.contains("frames of audio dropped")) << log.text();
    TDSPAudioFormat format;
    readBack<ZUDecoderWav>(path, format);
    // Every frame fed is either in the file or counted as dropped: the two must add up to 200 *
    // 4410 = 882000.
    EXPECT_EQ(format.length + dropped, fed);
}

// A file whose header cannot be written (here /dev/full) is no recording: refused at once.
TEST(ZUAudioRecorder, AFileThatTakesNotEvenItsHeaderIsRefused) {
    TempDir dir;
    std::string full = dir.file("full.wav");
    // The link's name supplies the .wav ending that picks the writer, while every write goes to
    // /dev/full and fails for lack of space.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    ZUAudioRecorder recorder(false, false);
    EXPECT_FALSE(recorder.open(full.c_str()));
    std::vector<float> block = dravik::test::stereoSine(440.0, 4410);
    EXPECT_EQ(recorder.putSamples(block.data(), 4410), 0);

    // The same recorder is used again: a refused file must not keep it from opening the next one.
    ASSERT_TRUE(recorder.open(dir.file("fine.wav").c_str()));
    EXPECT_EQ(recorder.putSamples(block.data(), 4410), 4410);
    recorder.close();
}

// The process's file size limit fails the writes past it as a full disk does (EFBIG for ENOSPC).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process; with it ignored, the write past the limit returns
        // EFBIG instead.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        // The limit goes first, so that no write can meet it once the old signal handler is back.
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

// A recording whose file takes no more is told once, with why and where it stopped; its clock
// stands still; the file ends on its last whole frame and its header counts just that, so it
// decodes to its end without an error. The next recording is whole again.
TEST(ZUAudioRecorder, AFileThatTakesNoMoreEndsOnItsLastWholeFrameAndSaysWhy) {
    TempDir dir;
    // Odd: the last write that fits ends inside a frame.
    constexpr rlim_t kLimitBytes = 200001;
    // headerBytes is what stands ahead of the audio, and a stereo frame takes 4 bytes. For WAV,
    // 200001 - 44 leaves 199957 bytes, 49989 whole frames and one byte over; for AIFF, 199947
    // bytes, 49986 frames and three over.
    struct Case {
        const char* name;
        bool asynchronous;
        long headerBytes;  // -1: compressed
    } cases[] = {{"take.aif", true, 54}, {"take.wav", false, 44}, {"take.mp3", true, -1}};
    const std::vector<float> block = dravik::test::stereoSine(440.0, 4410);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ZUAudioRecorder recorder(c.asynchronous, false);
        int reason = 0;
        float seconds = -1.0f;
        {
            // Child processes inherit the limit, so this block ends before ffmpeg is run on the
            // result.
            FileSizeLimit limit(kLimitBytes);
            ASSERT_TRUE(recorder.open(path.c_str()));
            // Direct writing is no audio thread's work.
            auto put = [&] {
                if (!c.asynchronous) return recorder.putSamples(block.data(), 4410);
                ZURealtime::AudioThreadScope audio;
                return recorder.putSamples(block.data(), 4410);
            };
            // A recorder that never reports the failure ends the loop here and fails the checks
            // below instead of hanging the test.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!recorder.takeWriteFailure(reason, seconds) && std::chrono::steady_clock::now() < deadline) {
                put();
                if (c.asynchronous) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(reason, EFBIG);
            EXPECT_GT(seconds, 0.5f);
            EXPECT_EQ(recorder.getSeconds(), seconds) << "the clock stands where the file ended";
            EXPECT_EQ(put(), 0);
            // Gives the writer thread time for further passes, which must not move the clock.
            if (c.asynchronous) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_EQ(recorder.getSeconds(), seconds);
            EXPECT_FALSE(recorder.takeWriteFailure(reason, seconds)) << "told once";
            // Closed while the limit still holds: the header must be corrected in a file that can
            // no longer grow.
            recorder.close();
        }
        const std::string bytes = dravik::test::readFileBytes(path);
        EXPECT_LE(bytes.size(), kLimitBytes);
        const dravik::test::ToolRun check =
            dravik::test::runToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"},
                                         dravik::test::ToolOutput::StdoutAndStderr, 120);
        // ffmpeg can meet damaged data and still exit with 0, so its error output must be empty as
        // well.
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.output, "") << "decodes to its end without an error";
        const std::vector<float> decoded = dravik::test::decodeWithFfmpeg(path, 2, dir.path());
        const long decodedFrames = static_cast<long>(decoded.size() / 2);
        // Turns the reported time back into frames, to compare it with what the file holds.
        const long told = std::lround(seconds * 44100.0);
        if (c.headerBytes < 0) {
            // What a decoder plays of it, and the length that players read from its info tag.
            EXPECT_NEAR(decodedFrames, told, 2);
            const dravik::test::ToolRun probe = dravik::test::runToolCapture(
                {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
                dravik::test::ToolOutput::Stdout, 60);
            EXPECT_NEAR(std::atof(probe.output.c_str()), seconds, 0.06) << probe.output;
            continue;
        }
        TDSPAudioFormat format;
        const size_t samples = c.headerBytes == 54 ? readBack<ZUDecoderAiff>(path, format).size()
                                                   : readBack<ZUDecoderWav>(path, format).size();
        EXPECT_EQ(samples, static_cast<size_t>(format.length) * 2);
        // An exact match leaves no room for a partial frame at the end or for audio that the
        // header does not count.
        EXPECT_EQ(static_cast<long>(bytes.size()), c.headerBytes + 4L * format.length) << "whole frames, all counted";
        EXPECT_NEAR(format.length, told, 1);
        EXPECT_EQ(decodedFrames, format.length);
        EXPECT_GT(format.length, 44100);
    }
    // Recorded after the limit is lifted, to show that the earlier failures leave nothing behind
    // that shortens a new recording.
    ZUAudioRecorder recorder(true, false);
    ASSERT_TRUE(recorder.open(dir.file("fine.aif").c_str()));
    feedTone(recorder, 44100);
    recorder.close();
    TDSPAudioFormat format;
    readBack<ZUDecoderAiff>(dir.file("fine.aif"), format);
    EXPECT_EQ(format.length, 44100);
}

}  // namespace
