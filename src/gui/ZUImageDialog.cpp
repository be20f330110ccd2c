/*
 * Wraps one picture in a borderless dialog and leaves the real work to helpers. The constructor
 * loads the picture, paint events draw its bitmap, and mouse events go to reportImageWindowRelease
 * together with the callback, so the class itself keeps no drawing or click state.
 */
#include "gui/ZUImageDialog.h"

#include "common/ZULogging.h"

// clang-format off
wxBEGIN_EVENT_TABLE(ZUImageDialog, wxDialog)
    EVT_MOUSE_EVENTS(ZUImageDialog::OnMouseEvent)
    EVT_PAINT(ZUImageDialog::OnPaint)
    EVT_ERASE_BACKGROUND(ZUImageDialog::OnEraseBackground)
wxEND_EVENT_TABLE();
// clang-format on

ZUImageDialog::ZUImageDialog(wxWindow* parent, const wxString& title, const wxString& imagePath,
                             ZUImageDialogCallback callback, int userValue)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      userValue(userValue),
      callback(callback) {
    // The result is not passed on: after a failed load the dialog still exists, and loadImage may
    // be called again.
    loadImage(imagePath);
}

ZUImageDialog::~ZUImageDialog() = default;

bool ZUImageDialog::loadImage(const wxString& path) {
    wxString tried;
    if (picture.load(this, path, tried)) return true;
    ZULOG("error: loading image in ZUImageDialog");
    return false;
}

void ZUImageDialog::OnMouseEvent(wxMouseEvent& event) {
    reportImageWindowRelease(this, callback, event);
}

void ZUImageDialog::OnPaint(wxPaintEvent& event) {
    paintImageWindow(this, picture.bitmap, event);
}

// Handling the event without drawing keeps the toolkit from clearing the background before
// OnPaint, which would flicker.
void ZUImageDialog::OnEraseBackground(wxEraseEvent&) {}
