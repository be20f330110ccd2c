#pragma once
// Whether a local sound file's sound starts, found at a quick look: the demuxer its name's
// extension names reads it (no probe of its format, no analysis of its streams) and a frame of its
// first audio stream decodes. One-sided: true means that a player's decoder plays it too; false
// only means that this look did not show it (a misnamed file, a stream whose details only an
// analysis finds, a damaged file), so that a player's decoder is asked then.
//
// Any thread but the audio thread: opens the file and reads it until a frame decodes, at most
// about twice its size whatever the demuxer asks for.

#include "base/common/ZUString.h"

bool soundStartsQuickly(const ZUString& path);
