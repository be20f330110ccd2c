/*
 * Turns interleaved stereo floats into Ogg pages for the delegate. initEncoder drops any earlier
 * stream and queues the three Vorbis header packets without delivering them; the first writePages,
 * reached from encodeBuffer or flush, sends them ahead of the audio. flush ends the stream, and
 * another initEncoder starts the next one with a new serial and the latest metadata.
 */
#include "media/codecs/ZUEncoderVorbis.h"

#include <vorbis/vorbisenc.h>

#include <chrono>
#include <mutex>
#include <random>

namespace {
// Listeners that reconnect must see a new logical stream, so a serial never repeats back to back.
int drawSerial() {
    static std::mutex mutex;
    static std::mt19937 generator(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count()));
    static int previous = 0;
    // The previous serial is shared by all encoders in the process, hence the lock.
    std::lock_guard<std::mutex> hold(mutex);
    int serial;
    do {
        serial = static_cast<int>(generator());
    } while (serial == previous);
    previous = serial;
    return serial;
}

void addComment(vorbis_comment* comment, const char* tag, const ZUString& value) {
    if (value.isEmpty()) return;
    std::string text = value.toStdString();
    vorbis_comment_add_tag(comment, tag, text.c_str());
}
}  // namespace

ZUEncoderVorbis::ZUEncoderVorbis(ZUEncoderDelegate* delegate) : delegate_(delegate) {}

ZUEncoderVorbis::~ZUEncoderVorbis() {
    release();
}

void ZUEncoderVorbis::release() {
    // Clears in reverse order of setup, because the block refers to the dsp state and that to
    // info_. The metadata strings stay for the next stream.
    if (!initialised_) return;
    ogg_stream_clear(&stream_);
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    initialised_ = false;
    headerFlushPending_ = false;
}

int ZUEncoderVorbis::initEncoder(int bitRate, int sampleRate) {
    release();
    vorbis_info_init(&info_);
    // The -1 limits leave maximum and minimum open, so bitRate is an average to aim for. On
    // failure info_ is cleared here, since release skips an encoder that is not initialised.
    if (vorbis_encode_init(&info_, 2, sampleRate, -1, bitRate, -1) != 0) {
        vorbis_info_clear(&info_);
        return -1;
    }
    vorbis_analysis_init(&dsp_, &info_);
    vorbis_block_init(&dsp_, &block_);
    ogg_stream_init(&stream_, drawSerial());

    vorbis_comment_init(&comment_);
    vorbis_comment_add_tag(&comment_, "ENCODER", "quorbel/oggvorbis");
    addComment(&comment_, "ARTIST", artist_);
    addComment(&comment_, "TITLE", title_);
    addComment(&comment_, "ALBUM", album_);

    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp_, &comment_, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream_, &header);
    ogg_stream_packetin(&stream_, &commentHeader);
    ogg_stream_packetin(&stream_, &codeHeader);
    headerFlushPending_ = true;
    initialised_ = true;
    return 0;
}

void ZUEncoderVorbis::encodeBuffer(const float* frames, int count) {
    // A count of 0 must not get through: vorbis_analysis_wrote takes 0 as the end of the stream,
    // which is how flush uses it.
    if (!initialised_ || count <= 0) return;
    float** channels = vorbis_analysis_buffer(&dsp_, count);
    for (int i = 0; i < count; ++i) {
        channels[0][i] = frames[2 * i];
        channels[1][i] = frames[2 * i + 1];
    }
    vorbis_analysis_wrote(&dsp_, count);
    writePages();
}

void ZUEncoderVorbis::updateMetaData(const ZUString& artist, const ZUString& title, const ZUString& album) {
    artist_ = artist;
    title_ = title;
    album_ = album;
}

void ZUEncoderVorbis::flush() {
    if (!initialised_) return;
    vorbis_analysis_wrote(&dsp_, 0);
    writePages();
}

void ZUEncoderVorbis::writePages() {
    if (headerFlushPending_) {
        // Flushing forces out even a part-filled page, so the audio begins on a fresh page, as Ogg
        // Vorbis requires.
        while (ogg_stream_flush(&stream_, &page_) != 0) {
            delegate_->write(page_.header, page_.body, static_cast<int>(page_.header_len),
                             static_cast<int>(page_.body_len));
        }
        headerFlushPending_ = false;
    }
    ogg_packet packet;
    bool ended = false;
    while (!ended && vorbis_analysis_blockout(&dsp_, &block_) == 1) {
        vorbis_analysis(&block_, nullptr);
        // Packets pass through the bitrate manager and come out of vorbis_bitrate_flushpacket,
        // which is why vorbis_analysis gets no packet above.
        vorbis_bitrate_addblock(&block_);
        while (!ended && vorbis_bitrate_flushpacket(&dsp_, &packet)) {
            ogg_stream_packetin(&stream_, &packet);
            // A page comes out only when enough data has gathered or the stream ends, so a short
            // encodeBuffer may deliver nothing.
            while (ogg_stream_pageout(&stream_, &page_) != 0) {
                delegate_->write(page_.header, page_.body, static_cast<int>(page_.header_len),
                                 static_cast<int>(page_.body_len));
                if (ogg_page_eos(&page_)) {
                    ended = true;
                    break;
                }
            }
        }
    }
}
