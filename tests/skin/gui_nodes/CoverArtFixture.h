#pragma once
// An MP3 file made by the encoder tool with a cover picture embedded by TagLib: a PNG whose
// left half is orange and right half blue, so a test can tell that it shows right way round.

#include "AudioFixtures.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <string>
#include <vector>

namespace dravik::test {

inline std::vector<char> coverPng(int side) {
    wxImage image(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (x < side / 2)
                image.SetRGB(x, y, 250, 140, 20);
            else
                image.SetRGB(x, y, 30, 80, 230);
        }
    wxMemoryOutputStream out;
    if (!image.SaveFile(out, wxBITMAP_TYPE_PNG)) return {};
    std::vector<char> encoded(out.GetSize());
    out.CopyTo(encoded.data(), encoded.size());
    return encoded;
}

// False when the tools or the tag writing fail. withCover false leaves the file without one.
inline bool makeMp3WithCover(const std::string& path, bool withCover) {
    if (!makeAudio(path, 44100, 2, 0.5, {"-c:a", "libmp3lame", "-b:a", "128k"})) return false;
    if (!withCover) return true;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    const std::vector<char> png = coverPng(40);
    if (png.empty()) return false;
    TagLib::MPEG::File file(path.c_str());
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
    frame->setMimeType("image/png");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(png.data(), static_cast<unsigned int>(png.size())));
    file.ID3v2Tag(true)->addFrame(frame);
    return file.save(TagLib::MPEG::File::ID3v2);
}

}  // namespace dravik::test
