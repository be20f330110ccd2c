#pragma once
// The MP3 encoder library, loaded at run time by file name (the program does not link it):
// its handle and one function pointer per symbol the MP3 writer uses. Without a complete
// library, MP3 recording is simply unavailable.

#include <wx/dynlib.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct lame_global_struct;
using lame_t = lame_global_struct*;

// The library's entry points; null until a library is loaded.
struct ZULameSymbols {
    lame_t (*lame_init)() = nullptr;
    const char* (*get_lame_version)() = nullptr;
    int (*lame_init_params)(lame_t) = nullptr;
    int (*lame_encode_buffer)(lame_t, const short*, const short*, int, unsigned char*, int) = nullptr;
    int (*lame_encode_buffer_interleaved)(lame_t, short*, int, unsigned char*, int) = nullptr;
    int (*lame_encode_flush)(lame_t, unsigned char*, int) = nullptr;
    int (*lame_close)(lame_t) = nullptr;
    int (*lame_set_in_samplerate)(lame_t, int) = nullptr;
    int (*lame_set_out_samplerate)(lame_t, int) = nullptr;
    int (*lame_set_num_channels)(lame_t, int) = nullptr;
    int (*lame_set_quality)(lame_t, int) = nullptr;
    int (*lame_set_brate)(lame_t, int) = nullptr;
    int (*lame_set_VBR)(lame_t, int) = nullptr;
    int (*lame_set_VBR_q)(lame_t, int) = nullptr;
    int (*lame_set_VBR_min_bitrate_kbps)(lame_t, int) = nullptr;  // optional
    int (*lame_set_mode)(lame_t, int) = nullptr;
    int (*lame_set_preset)(lame_t, int) = nullptr;
    int (*lame_set_error_protection)(lame_t, int) = nullptr;
    int (*lame_set_disable_reservoir)(lame_t, int) = nullptr;
    int (*lame_set_padding_type)(lame_t, int) = nullptr;
    int (*lame_set_bWriteVbrTag)(lame_t, int) = nullptr;
    std::size_t (*lame_get_lametag_frame)(lame_t, unsigned char*, std::size_t) = nullptr;  // optional
    void (*lame_mp3_tags_fid)(lame_t, FILE*) = nullptr;                                    // optional
};

class ZULameLibrary : public ZULameSymbols {
public:
    ZULameLibrary() = default;
    ~ZULameLibrary();
    ZULameLibrary(const ZULameLibrary&) = delete;
    ZULameLibrary& operator=(const ZULameLibrary&) = delete;

    // Tries the files in order and keeps the first that loads with every required symbol.
    bool load(const std::vector<std::string>& candidates);
    bool isLoaded() const { return library_ != nullptr; }
    void unload();

    // The files tried when nothing else is said: found by the system's library search
    // (which includes /usr/local/lib).
    static std::vector<std::string> defaultCandidates();

private:
    bool loadFile(const std::string& file);
    bool resolveSymbols();

    std::unique_ptr<wxDynamicLibrary> library_;
};
