/*
 * Builds the controls of six windows with wxWidgets sizers and returns the top sizer of each.
 * Every public function fills a vertical sizer through the small helpers and hands it to finish,
 * which attaches it to the parent if asked. Nothing here handles events or loads data: other code
 * reaches the controls through their ids, so an id and its control type belong together. Windows
 * are owned by their parent window and nested sizers by the sizer they were added to, which is why
 * nothing is deleted.
 */
#include "skin/gui/ZUDialogLayouts.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/fontpicker.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>

// The position in this table is also the index in the key choice, so entries must not be
// reordered. Entry 0 means no key, 1 to 12 are the major keys from A upwards in semitones, and 13
// to 24 the minor keys in the same order: A is 1 and Am is 13.
const char* const kTagKeyChoiceTexts[kTagKeyChoices] = {
    "--",     "11/A",    "06/Bb",  "01/B",   "08/C",    "03/Db",   "10/D",   "05/Eb",  "12/E",
    "07/F",   "02/Gb",   "09/G",   "04/Ab",  "08m/Am",  "03m/Bbm", "10m/Bm", "05m/Cm", "12m/Dbm",
    "07m/Dm", "02m/Ebm", "09m/Em", "04m/Fm", "11m/Gbm", "06m/Gm",  "01m/Abm"};

namespace {

constexpr int kBorder = 5;
// Common flags for a control in a horizontal row: a border on all sides, and centred in height so
// that labels line up with taller fields.
const int kRow = wxALL | wxALIGN_CENTER_VERTICAL;

// With setSizer false the sizer is returned unattached and the caller must place or delete it; fit
// is then ignored. SetSizeHints both fits the window to its content and stops the user from making
// it smaller.
wxSizer* finish(wxWindow* parent, wxSizer* top, bool fit, bool setSizer) {
    if (setSizer) {
        parent->SetSizer(top);
        if (fit) top->SetSizeHints(parent);
    }
    return top;
}

// The stated widths are kept unless the text (in the toolkit's font) needs more: a label cut
// short, or a choice too narrow for its entries, would hide what the user must read.
template <typename Control>
Control* atLeast(Control* control, int width) {
    // A label with width 60 whose translation needs 72 pixels becomes 72 wide. A width of -1
    // always loses, so it simply means the natural size.
    const int wanted = std::max(width, control->GetBestSize().x);
    // The minimum size is what sizers respect at each layout; SetSize alone would be undone by the
    // next one.
    control->SetMinSize(wxSize(wanted, -1));
    control->SetSize(wxSize(wanted, -1));
    return control;
}

// Callers pass the untranslated text, as the translation is looked up here. The no-autoresize
// style keeps the width when the text is changed later, so the columns stay aligned.
wxStaticText* label(wxWindow* parent, int id, const char* text, int width, long align = wxALIGN_LEFT) {
    return atLeast(new wxStaticText(parent, id, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize,
                                    align | wxST_NO_AUTORESIZE),
                   width);
}

// The initial text goes in as given, without translation. The default height of -1 lets the
// toolkit choose a single-line height.
wxTextCtrl* field(wxWindow* parent, int id, int width, long style = 0, const wxString& text = wxEmptyString,
                  int height = -1) {
    return new wxTextCtrl(parent, id, text, wxDefaultPosition, wxSize(width, height), style);
}

// A short number field, wide enough to show sample whole.
wxTextCtrl* numberField(wxWindow* parent, int id, int width, const char* sample, long style = 0,
                        const wxString& text = wxEmptyString) {
    wxTextCtrl* control = field(parent, id, width, style, text);
    // Measures the sample in the control's own font and then adds the room for borders and
    // margins, so the digits are not clipped when a large system font is in use. The stated width
    // still serves as the lower limit.
    const int wanted = std::max(width, control->GetSizeFromTextSize(control->GetTextExtent(sample).x).x);
    control->SetMinSize(wxSize(wanted, -1));
    control->SetSize(wxSize(wanted, -1));
    return control;
}

// A width of -1 keeps the native button size, which follows the translated caption.
wxButton* button(wxWindow* parent, int id, const char* text, int width = -1) {
    return new wxButton(parent, id, wxGetTranslation(text), wxDefaultPosition, wxSize(width, -1));
}

// Adds an empty horizontal row to a sizer and returns it for filling. The default flags have no
// visible effect while the border is 0. The outer sizer owns the row.
wxSizer* row(wxSizer* into, int flags = wxALL, int border = 0) {
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    into->Add(sizer, 0, flags, border);
    return sizer;
}

// A confirm row of the toolkit's OK and Cancel ids, centred, OK the default button.
void confirmRow(wxWindow* parent, wxSizer* top, const char* ok, const char* cancel) {
    // The standard ids matter: a wxDialog closes itself on both, and Escape acts as the Cancel
    // button. A null cancel text leaves that button out.
    wxSizer* buttons = row(top, wxALIGN_CENTER_HORIZONTAL);
    wxButton* okButton = button(parent, wxID_OK, ok);
    okButton->SetDefault();
    buttons->Add(okButton, 0, kRow, kBorder);
    if (cancel) buttons->Add(button(parent, wxID_CANCEL, cancel), 0, kRow, kBorder);
}

// The caller creates the control before this function creates the label, so creation order is the
// reverse of what is shown. Static text takes no keyboard focus, so tabbing still follows the
// fields in the order they were made.
void labelledField(wxWindow* box, wxSizer* into, int labelId, const char* text, int labelWidth, long align,
                   wxWindow* control) {
    into->Add(label(box, labelId, text, labelWidth, align), 0, kRow, kBorder);
    into->Add(control, 0, kRow, kBorder);
}

}  // namespace

wxSizer* EditTagDialogFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* groups = new wxBoxSizer(wxVERTICAL);
    top->Add(groups, 0, wxEXPAND | wxALL, kBorder);

    auto* fileSizer = new wxStaticBoxSizer(wxHORIZONTAL, parent, wxGetTranslation("Filename"));
    // Controls inside a group are children of its static box, not of the dialog. A lookup by id
    // from the dialog still finds them, because wxWindow::FindWindow searches all descendants.
    wxWindow* fileBox = fileSizer->GetStaticBox();
    fileSizer->Add(field(fileBox, kIdTagFilename, 410, wxTE_READONLY), 0, kRow, kBorder);
    groups->Add(fileSizer, 0, wxEXPAND | wxALL, kBorder);

    auto* tagSizer = new wxStaticBoxSizer(wxVERTICAL, parent, wxGetTranslation("Tag info"));
    wxWindow* box = tagSizer->GetStaticBox();
    // Each call to row starts a new line. Title and artist have a line to themselves, while the
    // album and track lines are kept in variables because more fields follow on them.
    labelledField(box, row(tagSizer), kIdTagTitleLabel, "Title", 60, wxALIGN_LEFT, field(box, kIdTagTitle, 340));
    labelledField(box, row(tagSizer), kIdTagArtistLabel, "Artist", 60, wxALIGN_LEFT, field(box, kIdTagArtist, 340));
    wxSizer* albumRow = row(tagSizer);
    labelledField(box, albumRow, kIdTagAlbumLabel, "Album", 60, wxALIGN_LEFT, field(box, kIdTagAlbum, 230));
    // The keys are added untranslated, since they are notation and not words, and in table order
    // so that the selected index can be used with kTagKeyChoiceTexts.
    wxArrayString keys;
    for (const char* key : kTagKeyChoiceTexts)
        keys.Add(key);
    labelledField(box, albumRow, kIdTagKeyLabel, "Key", 40, wxALIGN_RIGHT,
                  atLeast(new wxChoice(box, kIdTagKey, wxDefaultPosition, wxDefaultSize, keys), 50));
    wxSizer* trackRow = row(tagSizer);
    // The sample sets only the width, enough for four digits; it neither fills the field nor
    // limits what can be typed.
    labelledField(box, trackRow, kIdTagTrackLabel, "Track", 60, wxALIGN_LEFT,
                  numberField(box, kIdTagTrack, 50, "0000"));
    labelledField(box, trackRow, kIdTagYearLabel, "Year", 40, wxALIGN_RIGHT, numberField(box, kIdTagYear, 50, "0000"));
    labelledField(box, trackRow, kIdTagGenreLabel, "Genre", 40, wxALIGN_RIGHT, field(box, kIdTagGenre, 120));
    // A multi-line field has no natural one-line height, so 60 pixels are given explicitly.
    labelledField(box, row(tagSizer), kIdTagCommentLabel, "Comment", 60, wxALIGN_LEFT,
                  field(box, kIdTagComment, 340, wxTE_MULTILINE, wxEmptyString, 60));
    groups->Add(tagSizer, 0, wxEXPAND | wxALL, kBorder);

    confirmRow(parent, top, "Update", "Cancel");
    return finish(parent, top, call_fit, set_sizer);
}

wxSizer* AddToListDialogFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The line break is part of the translation key, so a catalogue entry must contain it too.
    top->Add(label(parent, kIdAddNote, "Add files\nThis may take some time", 480, wxALIGN_CENTRE_HORIZONTAL), 0,
             wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    wxSizer* buttons = row(top, wxALIGN_CENTER_HORIZONTAL);
    buttons->Add(button(parent, kIdAddFiles, "Add files"), 0, kRow, kBorder);
    wxButton* folder = button(parent, kIdAddFolder, "Add folder");
    // Enter triggers the folder button, although the files button comes first in the row.
    folder->SetDefault();
    buttons->Add(folder, 0, kRow, kBorder);
    buttons->Add(button(parent, kIdAddITunes, "Import iTunes Library"), 0, kRow, kBorder);
    buttons->Add(button(parent, kIdAddPlaylist, "Add Playlist"), 0, kRow, kBorder);
    // Without a window manager there is no close box: Cancel (and Escape) close it.
    buttons->Add(button(parent, wxID_CANCEL, "Cancel"), 0, kRow, kBorder);
    return finish(parent, top, call_fit, set_sizer);
}

wxSizer* EditDialogFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxSizer* valueRow = row(top, wxALIGN_CENTER_HORIZONTAL);
    valueRow->Add(label(parent, kIdBpmLabel, "BPM value", 60, wxALIGN_RIGHT), 0, kRow, kBorder);
    // The field starts as 000.0 but is sized for 000.00, so a value with two decimals also fits.
    valueRow->Add(numberField(parent, kIdBpmValue, 50, "000.00", wxTE_RIGHT, "000.0"), 0, kRow, 10);
    top->Add(button(parent, kIdBpmTap, "Tap Beat", 120), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);
    // The radio box reports its choice as an index into this list: 0 is manual input and 1 to 3
    // are the automatic ranges. Reordering the texts changes what each index means.
    wxArrayString modes;
    for (const char* mode : {"Manual input", "Automatic 75-150 BPM", "Automatic <100 BPM", "Automatic >100 BPM"})
        modes.Add(wxGetTranslation(mode));
    // The 1 with wxRA_SPECIFY_COLS means a single column, so the four modes stand below one
    // another.
    auto* box = new wxRadioBox(parent, kIdBpmMode, wxGetTranslation("Mode"), wxDefaultPosition, wxDefaultSize, modes, 1,
                               wxRA_SPECIFY_COLS);
    // Manual input is preselected.
    box->SetSelection(0);
    top->Add(box, 0, wxEXPAND | wxALL, kBorder);
    confirmRow(parent, top, "OK", "Cancel");
    return finish(parent, top, call_fit, set_sizer);
}

wxSizer* LanguageDialogFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxSizer* line = row(top, wxALL, 15);
    // The choice is created without entries; whoever opens the dialog has to fill it and select
    // one. Its width is fixed at 200 because there is no text yet to measure.
    line->Add(new wxChoice(parent, kIdLanguageChoice, wxDefaultPosition, wxSize(200, -1)), 0, kRow, kBorder);
    // There is only an OK button here, and it is not made the default explicitly as confirmRow
    // would do.
    line->Add(button(parent, wxID_OK, "OK"), 0, kRow, kBorder);
    return finish(parent, top, call_fit, set_sizer);
}

wxSizer* OrderColumnsDialogFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, kIdColumnsNote, "Select column and move up or down", -1), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    wxSizer* line = row(top, wxALL, kBorder);
    wxArrayString placeholders;
    // All fourteen entries carry the same text, so until other code sets the names a row can be
    // told apart only by its index.
    for (int i = 0; i < 14; ++i)
        placeholders.Add(wxGetTranslation("Item"));
    // Single selection, because the move buttons act on one column at a time.
    line->Add(new wxListBox(parent, kIdColumnsList, wxDefaultPosition, wxSize(140, 220), placeholders, wxLB_SINGLE), 0,
              wxALL, kBorder);
    auto* moves = new wxBoxSizer(wxVERTICAL);
    moves->Add(button(parent, kIdColumnsUp, "Move Up"), 0, wxALL, kBorder);
    moves->Add(button(parent, kIdColumnsDown, "Move Down"), 0, wxALL, kBorder);
    line->Add(moves, 0, wxALIGN_CENTER_VERTICAL | wxALL, 0);
    return finish(parent, top, call_fit, set_sizer);
}

namespace {

// The overlay editor's "Details" box: type, text with its font and colour, media file, and the
// position grid beside the size, rotation and opacity sliders.
wxStaticBoxSizer* overlayDetails(wxWindow* parent) {
    auto* details = new wxStaticBoxSizer(wxVERTICAL, parent, wxGetTranslation("Details"));
    wxWindow* box = details->GetStaticBox();

    wxSizer* typeRow = row(details);
    typeRow->Add(label(box, kIdOverlayTypeLabel, "Overlay type", 80), 0, kRow, kBorder);
    // wxRB_GROUP opens a group that takes in the radio buttons created after it until the next one
    // with that flag. The media button must therefore follow directly, without the flag, to
    // exclude this one.
    auto* text = new wxRadioButton(box, kIdOverlayTypeText, wxGetTranslation("Text"), wxDefaultPosition, wxDefaultSize,
                                   wxRB_GROUP);
    text->SetValue(true);
    typeRow->Add(text, 0, kRow, kBorder);
    typeRow->Add(new wxRadioButton(box, kIdOverlayTypeMedia, wxGetTranslation("Image or Video")), 0, kRow, kBorder);

    wxSizer* textRow = row(details);
    labelledField(box, textRow, kIdOverlayNameLabel, "Text (name)", 80, wxALIGN_LEFT, field(box, kIdOverlayName, 176));
    textRow->Add(button(box, kIdOverlaySetText, "Set text"), 0, kRow, kBorder);
    // With this style the button shows the chosen font's description instead of a fixed caption,
    // so its width can vary with the font.
    textRow->Add(new wxFontPickerCtrl(box, kIdOverlayFont, wxNullFont, wxDefaultPosition, wxDefaultSize,
                                      wxFNTP_FONTDESC_AS_LABEL),
                 0, kRow, kBorder);
    textRow->Add(new wxColourPickerCtrl(box, kIdOverlayColour, *wxBLACK), 0, kRow, kBorder);

    wxSizer* fileRow = row(details);
    // Read-only, so a path cannot be typed; it has to be put there by code.
    labelledField(box, fileRow, kIdOverlayFileLabel, "Image or video", 80, wxALIGN_LEFT,
                  field(box, kIdOverlayFile, 350, wxTE_READONLY));
    fileRow->Add(button(box, kIdOverlayChooseFile, "Choose file"), 0, kRow, kBorder);

    wxSizer* placeRow = row(details);
    placeRow->Add(label(box, kIdOverlayPositionLabel, "Position", 80), 0, kRow, kBorder);
    auto* grid = new wxBoxSizer(wxVERTICAL);
    for (int r = 0; r < 3; ++r) {
        auto* cells = new wxBoxSizer(wxHORIZONTAL);
        for (int c = 0; c < 3; ++c) {
            // Ids run row by row from the first: row 1, column 2 is first + 5. The nine ids must
            // be consecutive and unused by other controls, and the cell can be recovered as (id -
            // first) / 3 and (id - first) % 3.
            const int id = kIdOverlayPositionFirst + r * 3 + c;
            // Only the first cell carries wxRB_GROUP. This ends the type group above and joins all
            // nine cells, so picking a position does not clear the overlay type.
            auto* cell = new wxRadioButton(box, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                           id == kIdOverlayPositionFirst ? wxRB_GROUP : 0);
            cells->Add(cell, 0, kRow, kBorder);
        }
        grid->Add(cells, 0, wxALIGN_CENTER_HORIZONTAL);
    }
    // Runs after the loop because the cell must already exist. The result is used without a null
    // check, so the centre id has to be one of the nine.
    static_cast<wxRadioButton*>(box->FindWindow(kIdOverlayPositionCentre))->SetValue(true);
    placeRow->Add(grid, 0, kRow, kBorder);

    auto* sliders = new wxBoxSizer(wxVERTICAL);
    // A local row type that lets the three sliders share one loop. Its order is minimum, maximum,
    // value, whereas the wxSlider constructor takes the value first.
    struct Slider {
        int labelId;
        const char* text;
        int id, minimum, maximum, value;
    };
    // Each starting value must lie within its range: size starts near the bottom at 4 of 80,
    // rotation in the middle at 0, and opacity at its maximum of 10.
    for (const Slider& s : {Slider{kIdOverlaySizeLabel, "Size", kIdOverlaySize, 1, 80, 4},
                            Slider{kIdOverlayRotationLabel, "Rotation", kIdOverlayRotation, -12, 12, 0},
                            Slider{kIdOverlayOpacityLabel, "Opacity", kIdOverlayOpacity, 1, 10, 10}}) {
        labelledField(box, row(sliders), s.labelId, s.text, 80, wxALIGN_RIGHT,
                      new wxSlider(box, s.id, s.value, s.minimum, s.maximum, wxDefaultPosition, wxSize(100, -1),
                                   wxSL_HORIZONTAL));
    }
    // The sliders sit in their own vertical sizer, so they stack beside the grid rather than below
    // it.
    placeRow->Add(sliders, 0, kRow, kBorder);
    return details;
}

}  // namespace

// A settings page, not a dialog: it has no OK or Cancel row, so accepting or dropping changes is
// left to the window around it.
wxSizer* CfgVideoOverlayPageFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, kIdOverlayHeading, "Activate video overlays", -1), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    // A check list separates two things: the tick activates an overlay, while the highlighted row
    // is the one selected.
    top->Add(new wxCheckListBox(parent, kIdOverlayList, wxDefaultPosition, wxSize(556, 120)), 0, wxALL, kBorder);

    wxSizer* buttons = row(top, wxALL, 0);
    // Only the first pair names its type; that fixes the element type for the bare braces after
    // it, so the first entry must keep the std::pair.
    for (auto [id, text] :
         {std::pair{kIdOverlayAdd, "+"}, {kIdOverlayRemove, "-"}, {kIdOverlayUp, "Up"}, {kIdOverlayDown, "Down"}})
        buttons->Add(button(parent, id, text, 65), 0, kRow, kBorder);
    // An empty 20 by 20 gap sets the buttons for single entries apart from those for clearing,
    // loading and saving.
    buttons->Add(20, 20, 0, kRow, kBorder);
    for (auto [id, text] : {std::pair{kIdOverlayClear, "Clear"}, {kIdOverlayLoad, "Load"}, {kIdOverlaySave, "Save"}})
        buttons->Add(button(parent, id, text, 65), 0, kRow, kBorder);

    // Expands sideways so the details box is as wide as the page, while its height stays at what
    // its rows need.
    top->Add(overlayDetails(parent), 0, wxEXPAND | wxALL, kBorder);
    return finish(parent, top, call_fit, set_sizer);
}
