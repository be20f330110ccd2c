#pragma once
// The layouts of the small dialogs outside the preferences: the tag editor, the add-to-list
// dialog, the tempo editor, the language chooser (also the iTunes import dialog), the column
// order and the video overlay editor. Each builder fills parent with toolkit controls in box
// sizers and nothing more: the openers and CCatchEventsDialog find every control again by its
// fixed id. With setSizer the top sizer goes to parent, and with fit as well parent takes the
// sizer's minimum size; otherwise the caller owns the returned sizer. Main thread.
//
// Kinds the users look controls up as: 10083 and 10101 are wxChoice, 10100 a wxRadioBox, 10132
// a wxListBox, 10177 a wxCheckListBox, 10191 a wxFontPickerCtrl, 10192 a wxColourPickerCtrl,
// 10207, 10209 and 10211 wxSlider; the other fields are wxTextCtrl, the labels wxStaticText.

class wxSizer;
class wxWindow;

wxSizer* EditTagDialogFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* AddToListDialogFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* EditDialogFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* LanguageDialogFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* OrderColumnsDialogFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* CfgVideoOverlayPageFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

// The key choices of the tag editor: 0 no key, 1-12 major, 13-24 minor.
constexpr int kTagKeyChoices = 25;
extern const char* const kTagKeyChoiceTexts[kTagKeyChoices];

enum ZUDialogControlId : int {
    // tag editor
    kIdTagFilename = 10075,
    kIdTagTitleLabel = 10076,
    kIdTagTitle = 10077,
    kIdTagArtistLabel = 10078,
    kIdTagArtist = 10079,
    kIdTagAlbumLabel = 10080,
    kIdTagAlbum = 10081,
    kIdTagKeyLabel = 10082,
    kIdTagKey = 10083,
    kIdTagTrackLabel = 10084,
    kIdTagTrack = 10085,
    kIdTagYearLabel = 10086,
    kIdTagYear = 10087,
    kIdTagGenreLabel = 10088,
    kIdTagGenre = 10089,
    kIdTagCommentLabel = 10090,
    kIdTagComment = 10091,
    // add to list
    kIdAddNote = 10092,
    kIdAddFiles = 10093,
    kIdAddFolder = 10094,
    kIdAddITunes = 10095,
    kIdAddPlaylist = 10096,
    // tempo editor
    kIdBpmLabel = 10097,
    kIdBpmValue = 10098,
    kIdBpmTap = 10099,
    kIdBpmMode = 10100,
    // language chooser
    kIdLanguageChoice = 10101,
    // column order
    kIdColumnsNote = 10131,
    kIdColumnsList = 10132,
    kIdColumnsUp = 10133,
    kIdColumnsDown = 10134,
    // video overlay editor
    kIdOverlayHeading = 10176,
    kIdOverlayList = 10177,
    kIdOverlayAdd = 10178,
    kIdOverlayRemove = 10179,
    kIdOverlayUp = 10180,
    kIdOverlayDown = 10181,
    kIdOverlayClear = 10182,
    kIdOverlayLoad = 10183,
    kIdOverlaySave = 10184,
    kIdOverlayTypeLabel = 10185,
    kIdOverlayTypeText = 10186,
    kIdOverlayTypeMedia = 10187,
    kIdOverlayNameLabel = 10188,
    kIdOverlayName = 10189,
    kIdOverlaySetText = 10190,
    kIdOverlayFont = 10191,
    kIdOverlayColour = 10192,
    kIdOverlayFileLabel = 10193,
    kIdOverlayFile = 10194,
    kIdOverlayChooseFile = 10195,
    kIdOverlayPositionLabel = 10196,
    // the 3 x 3 position grid, row by row from the top left
    kIdOverlayPositionFirst = 10197,
    kIdOverlayPositionCentre = 10201,
    kIdOverlayPositionLast = 10205,
    kIdOverlaySizeLabel = 10206,
    kIdOverlaySize = 10207,
    kIdOverlayRotationLabel = 10208,
    kIdOverlayRotation = 10209,
    kIdOverlayOpacityLabel = 10210,
    kIdOverlayOpacity = 10211,
};
