// A stand-in MP3 encoder library with a chosen symbol left out, to test how candidates are
// accepted or refused. Encodes nothing.

#include <cstddef>
#include <cstdio>

// Two macros are needed: the outer one expands its argument before the inner one quotes it, so the
// version text is the value of FAKE_LAME_NAME and not that word itself.
#define FAKE_STRINGIFY2(x) #x
#define FAKE_STRINGIFY(x) FAKE_STRINGIFY2(x)

extern "C" {
// Only its address matters: it gives lame_init a non-null result to return, shared by all callers.
static int handle;
void* lame_init() {
    return &handle;
}
const char* get_lame_version() {
    return FAKE_STRINGIFY(FAKE_LAME_NAME);
}
// Zero means success in LAME's interface; from the encode calls it means that no bytes were
// produced.
int lame_init_params(void*) {
    return 0;
}
int lame_encode_buffer(void*, const short*, const short*, int, unsigned char*, int) {
    return 0;
}
int lame_encode_buffer_interleaved(void*, short*, int, unsigned char*, int) {
    return 0;
}
int lame_encode_flush(void*, unsigned char*, int) {
    return 0;
}
int lame_close(void*) {
    return 0;
}
int lame_set_in_samplerate(void*, int) {
    return 0;
}
int lame_set_out_samplerate(void*, int) {
    return 0;
}
int lame_set_num_channels(void*, int) {
    return 0;
}
int lame_set_quality(void*, int) {
    return 0;
}
int lame_set_brate(void*, int) {
    return 0;
}
int lame_set_VBR(void*, int) {
    return 0;
}
#ifndef FAKE_LAME_OMIT_VBR_Q
// Left out on its own switch, independent of the one for lame_mp3_tags_fid, so a build can lack
// either symbol or both.
int lame_set_VBR_q(void*, int) {
    return 0;
}
#endif
int lame_set_VBR_min_bitrate_kbps(void*, int) {
    return 0;
}
int lame_set_mode(void*, int) {
    return 0;
}
int lame_set_preset(void*, int) {
    return 0;
}
int lame_set_error_protection(void*, int) {
    return 0;
}
int lame_set_disable_reservoir(void*, int) {
    return 0;
}
int lame_set_padding_type(void*, int) {
    return 0;
}
int lame_set_bWriteVbrTag(void*, int) {
    return 0;
}
std::size_t lame_get_lametag_frame(void*, unsigned char*, std::size_t) {
    return 0;
}
#ifndef FAKE_LAME_OMIT_TAGS_FID
void lame_mp3_tags_fid(void*, FILE*) {}
#endif
}
