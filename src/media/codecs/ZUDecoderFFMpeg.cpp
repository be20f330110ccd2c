/*
 * Passes the codec interface on to audio_, which does the decoding. open is the gate: it refuses
 * writing and a second open, and checks a file's ending before FFmpeg sees it.
 */
#include "media/codecs/ZUDecoderFFMpeg.h"

#include "base/common/ZULogging.h"

namespace {
const char* const kSuffixes[] = {"mp3", "mp4", "m4a", "aac", "ogg", "wav", "aif",  "aiff", "au",  "fla", "flac",
                                 "wma", "avi", "asf", "flv", "mkv", "mpg", "mpeg", "divx", "mov", "m4v", "wmv"};
}

bool ZUDecoderFFMpeg::open(OpenStruct* os) {
    if (!os || os->forWriting || audio_.isOpened()) return false;
    // A stream is not held to the suffix list; its path is merely passed along.
    if (os->stream) return audio_.openAudioStream(os->path, os->stream, &os->format);
    ZUString lower(os->path);
    lower.makeLowercase();
    bool known = false;
    // The suffixes carry no dot and are lower case, hence the lowered copy.
    for (const char* suffix : kSuffixes)
        known = known || lower.endsWith(suffix);
    if (!known) {
        ZULOG("warning: file not supported '%s'", os->path.toStdString().c_str());
        return false;
    }
    return audio_.openAudioStream(os->path, nullptr, &os->format);
}

int ZUDecoderFFMpeg::getSamples(char* buffer, int frames, int startFrame) {
    return audio_.getSamples(buffer, frames, startFrame);
}
