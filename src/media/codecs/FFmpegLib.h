#pragma once
// Process-wide FFmpeg set-up and the read callbacks that let FFmpeg read from a
// caller's input byte stream (a streamed service track).

#include "base/common/ZUString.h"

#include <cstdint>
#include <istream>
#include <string>

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// Counted: the first call sets FFmpeg's log level to errors only. Every FFmpeg user
// calls it in its constructor and deinitFFmpegLib in its destructor.
void initFFmpegLib();
void deinitFFmpegLib();

// FFmpeg custom-I/O callbacks over a std::istream (opaque is the stream).
// Read returns the bytes read, AVERROR_EOF at the end, -1 without a stream.
int ReadFuncFF_stream(std::istream* stream, uint8_t* buffer, int size);
// Whence 0, 1, 2 or FFmpeg's size query; the new position, or -1.
int64_t SeekFuncFF_stream(std::istream* stream, int64_t offset, int whence);
int ReadFuncPLFF_stream(void* opaque, uint8_t* buffer, int size);
int64_t SeekFuncPLFF_stream(void* opaque, int64_t offset, int whence);

// Opens an FFmpeg input: a local media path as a local file only (no network or other
// protocols, also not through a container naming further URLs), or the caller's stream
// through custom I/O when one is given. kind ("audio", "video") names the caller in the
// log. On failure the caller still releases what was made with closeFFmpegInput.
bool openFFmpegInput(AVFormatContext** formatCtx, AVIOContext** ioCtx, const ZUString& path, std::istream* stream,
                     const char* kind);
void closeFFmpegInput(AVFormatContext** formatCtx, AVIOContext** ioCtx);

// An AAC packet of a container whose raw data block starts as no block of sound starts: with the
// end element (an empty block with bytes behind it) or with a program configuration where the
// stream's own configuration names its channels. Noise, where a file is damaged, and costly: the
// decoder sets itself up for every layout a configuration names (up to 64 channel elements of over
// half a megabyte, zeroed) and reads what follows the first block as further blocks, each of which
// may do the same. Decoders looking for sound lose such a packet unread.
bool aacPacketCannotBeSound(const AVCodecParameters& stream, const AVPacket& packet);

// FFmpeg's text for an error code.
std::string ffmpegErrorText(int code);
