#pragma once
// Whether a local sound file's sound starts, found at a quick look: the demuxer of the kind its
// first bytes show (where they show none, its name's extension's) reads it (no probe of its
// format, no analysis of its streams) and a frame of its first audio stream decodes; an ADTS
// stream whose first frames follow one another starts without a decode, and an MPEG audio file
// none of whose frames follows another holds no sound. kStarts means that a player's decoder
// plays it too. kNoSound is told only where the name and the bytes agree on the kind and the
// demuxer (or the MPEG frame walk) read the whole file. kNotShown only means that this look did
// not show it (a stream whose details only an analysis finds, a damaged start), so that a
// player's decoder is asked then.
//
// Any thread but the audio thread: opens the file and reads it until a frame decodes, at most
// about twice its size whatever the demuxer asks for.

#include "base/common/ZUString.h"

enum class ZUSoundStart {
    kStarts,    // a frame of its sound decoded (or its ADTS frames follow one another)
    kNoSound,   // read to its end, no frame decoded (or followed another): it holds no sound
    kNotShown,  // this look could not tell (see above)
};

ZUSoundStart soundStartOf(const ZUString& path);
bool soundStartsQuickly(const ZUString& path);
