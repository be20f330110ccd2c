/*
 * Loads the MP3 encoder library at run time and fills the function pointers inherited from
 * ZULameSymbols. load tries the file names in turn; loadFile opens one and resolveSymbols looks up
 * its entry points, with an unload if a required one is missing. The handle and the pointers
 * belong together, so no pointer may be called after unload, and the optional ones need a null
 * test even while a library is loaded.
 */
#include "media/codecs/ZULameLibrary.h"

#include "base/common/ZULogging.h"

#include <wx/log.h>

namespace {
// The pointer type comes from the member passed as out; nothing compares it with the library's
// real signature. A missing symbol leaves out null.
template <typename Function>
bool resolve(wxDynamicLibrary& library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(library.GetSymbol(name));
    return out != nullptr;
}
}  // namespace

ZULameLibrary::~ZULameLibrary() {
    unload();
}

std::vector<std::string> ZULameLibrary::defaultCandidates() {
    return {"libmp3lame.so.0"};
}

// The current library goes first, so a failed load leaves none loaded, even if one was before.
bool ZULameLibrary::load(const std::vector<std::string>& candidates) {
    unload();
    for (const std::string& file : candidates) {
        if (loadFile(file)) return true;
    }
    return false;
}

bool ZULameLibrary::loadFile(const std::string& file) {
    // Silences wxWidgets log messages until the function returns; a candidate that isn't installed
    // is an ordinary outcome.
    wxLogNull quiet;
    auto library = std::make_unique<wxDynamicLibrary>();
    if (!library->Load(wxString::FromUTF8(file.c_str()), wxDL_LAZY | wxDL_QUIET)) {
        ZULOG("lame: can not load library");
        return false;
    }
    // Stored before the lookup because resolveSymbols reads library_.
    library_ = std::move(library);
    if (!resolveSymbols()) {
        ZULOG("lame: library does not contain standard symbols");
        unload();
        return false;
    }
    return true;
}

bool ZULameLibrary::resolveSymbols() {
    wxDynamicLibrary& lib = *library_;
    // Every lookup runs, so the optional ones are filled even when a required one is missing.
    bool complete = true;
    complete &= resolve(lib, "lame_init", lame_init);
    complete &= resolve(lib, "get_lame_version", get_lame_version);
    complete &= resolve(lib, "lame_init_params", lame_init_params);
    complete &= resolve(lib, "lame_encode_buffer", lame_encode_buffer);
    complete &= resolve(lib, "lame_encode_buffer_interleaved", lame_encode_buffer_interleaved);
    complete &= resolve(lib, "lame_encode_flush", lame_encode_flush);
    complete &= resolve(lib, "lame_close", lame_close);
    complete &= resolve(lib, "lame_set_in_samplerate", lame_set_in_samplerate);
    complete &= resolve(lib, "lame_set_out_samplerate", lame_set_out_samplerate);
    complete &= resolve(lib, "lame_set_num_channels", lame_set_num_channels);
    complete &= resolve(lib, "lame_set_quality", lame_set_quality);
    complete &= resolve(lib, "lame_set_brate", lame_set_brate);
    complete &= resolve(lib, "lame_set_VBR", lame_set_VBR);
    complete &= resolve(lib, "lame_set_VBR_q", lame_set_VBR_q);
    // The result is ignored: without this symbol the pointer stays null and the library still
    // counts as complete.
    resolve(lib, "lame_set_VBR_min_bitrate_kbps", lame_set_VBR_min_bitrate_kbps);
    complete &= resolve(lib, "lame_set_mode", lame_set_mode);
    complete &= resolve(lib, "lame_set_preset", lame_set_preset);
    complete &= resolve(lib, "lame_set_error_protection", lame_set_error_protection);
    complete &= resolve(lib, "lame_set_disable_reservoir", lame_set_disable_reservoir);
    complete &= resolve(lib, "lame_set_padding_type", lame_set_padding_type);
    complete &= resolve(lib, "lame_set_bWriteVbrTag", lame_set_bWriteVbrTag);
    resolve(lib, "lame_get_lametag_frame", lame_get_lametag_frame);
    resolve(lib, "lame_mp3_tags_fid", lame_mp3_tags_fid);
    return complete;
}

void ZULameLibrary::unload() {
    // Only the base part is overwritten, which nulls every entry point before the code behind it
    // is unloaded.
    static_cast<ZULameSymbols&>(*this) = ZULameSymbols{};
    library_.reset();  // the destructor unloads
}
