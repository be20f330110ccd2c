/*
 * Ties a frame's paint and mouse events to the helpers shared by the image windows. The
 * constructor loads the file into picture, which also sizes the frame, OnPaint draws the bitmap,
 * and OnMouseEvent passes button releases to callback. If loading fails the frame still exists,
 * only without a bitmap.
 */
#include "skin/gui/ZUImageFrame.h"

#include "base/common/ZULogging.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ZUImageFrame, wxFrame)
    EVT_MOUSE_EVENTS(ZUImageFrame::OnMouseEvent)
    EVT_PAINT(ZUImageFrame::OnPaint)
    EVT_ERASE_BACKGROUND(ZUImageFrame::OnEraseBackground)
wxEND_EVENT_TABLE();
// clang-format on

ZUImageFrame::ZUImageFrame(wxWindow* parent, const wxString& title, const wxString& imagePath,
                           ZUImageFrameCallback callback, int userValue)
    : wxFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
              wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR | wxBORDER_NONE),
      userValue(userValue),
      callback(callback) {
    loadImage(imagePath);
}

ZUImageFrame::~ZUImageFrame() = default;

bool ZUImageFrame::loadImage(const wxString& path) {
    wxString tried;
    if (picture.load(this, path, tried)) return true;
    ZULOG("error: loading image in ZUImageWindow '%s'", tried.utf8_str().data());
    return false;
}

void ZUImageFrame::OnMouseEvent(wxMouseEvent& event) {
    reportImageWindowRelease(this, callback, event);
}

void ZUImageFrame::OnPaint(wxPaintEvent& event) {
    paintImageWindow(this, picture.bitmap, event);
}

// Left empty so the background is not cleared before OnPaint covers it, which would flicker.
void ZUImageFrame::OnEraseBackground(wxEraseEvent&) {}
