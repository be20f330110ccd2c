/*
 * Builds the controls of the preferences dialog and arranges them in nested sizers. CfgDialogFunc
 * makes the notebook and runs the five page builders through a table, each on a panel of its own.
 * The builders share the helpers at the top for labels, lists, sliders, text fields and labelled
 * rows, and end in finish, which can hand the sizer to the window. The settings code finds a
 * control again by its id, so an id changed here has to change there too. Texts are translated
 * while the controls are created, so the language has to be set before a page is built.
 */
#include "skin/settings/ZUPreferencesPages.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

constexpr int kBorder = 5;
// In a horizontal row; items of a vertical sizer take no vertical alignment.
const int kRow = wxALL | wxALIGN_CENTER_VERTICAL;

// With setSizer, parent takes ownership of top and deletes it along with itself. Without it, fit
// has no effect and the caller has to place or delete the returned sizer.
wxSizer* finish(wxWindow* parent, wxSizer* top, bool fit, bool setSizer) {
    if (setSizer) {
        parent->SetSizer(top);
        if (fit) top->SetSizeHints(parent);
    }
    return top;
}

// An empty item of 20 by 4 with a border of 5 on all sides, so it takes up 30 by 14 pixels between
// two blocks of a page.
void spacer(wxSizer* sizer) {
    sizer->Add(20, 4, 0, wxALL, kBorder);
}

// A width of -1 leaves the size to the text. A static text resizes itself to each new label, so
// one that must keep its width when its text changes needs wxST_NO_AUTORESIZE in style.
wxStaticText* label(wxWindow* parent, int id, const wxString& text, int width = -1, long style = 0) {
    return new wxStaticText(parent, id, text, wxDefaultPosition, wxSize(width, -1), style);
}

// A given width is a minimum: a longer entry (or its translation) widens the control rather than being cut.
void atLeastNatural(wxWindow* control, int width) {
    // With a width of 70, a text that needs 95 gets 95 and one that needs 40 gets 70; a width of
    // -1 gives way to the natural size. That size is measured now, so entries added to a list
    // afterwards do not raise the minimum.
    control->SetMinSize(wxSize(std::max(width, control->GetBestSize().x), -1));
}

// The user can pick an entry but not type one. Entries count towards the minimum width when they
// are passed in here, not when they are appended later.
wxComboBox* list(wxWindow* parent, int id, int width, const wxArrayString& entries = {}) {
    auto* box = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), entries,
                               wxCB_DROPDOWN | wxCB_READONLY);
    atLeastNatural(box, width);
    return box;
}

wxSlider* slider(wxWindow* parent, int id, int value, int minimum, int maximum) {
    return new wxSlider(parent, id, value, minimum, maximum, wxDefaultPosition, wxSize(80, -1), wxSL_HORIZONTAL);
}

wxTextCtrl* field(wxWindow* parent, int id, const wxString& preset, int width, long style = 0) {
    return new wxTextCtrl(parent, id, preset, wxDefaultPosition, wxSize(width, -1), style);
}

// The texts are looked up in the language that is current at the time of the call. They keep their
// order, so an entry's index in the list is its position in the braces.
wxArrayString entries(std::initializer_list<const char*> texts) {
    wxArrayString all;
    for (const char* text : texts)
        all.Add(wxGetTranslation(text));
    return all;
}

// A labelled row inside a group: label, then control, aligned right.
void groupRow(wxStaticBoxSizer* group, int labelId, const wxString& text, wxWindow* control, int labelWidth = -1) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The label is a child of the static box, and control has to be created with that same parent,
    // as the callers do through GetStaticBox(). A labelWidth of -1 gives a label of natural width;
    // 70 gives a right-aligned one at least 70 wide.
    wxStaticText* name = label(group->GetStaticBox(), labelId, text, labelWidth, labelWidth > 0 ? wxALIGN_RIGHT : 0);
    atLeastNatural(name, labelWidth);
    row->Add(name, 0, kRow, kBorder);
    row->Add(control, 0, kRow, kBorder);
    group->Add(row, 0, wxALIGN_RIGHT | wxALL, 0);
}

}  // namespace

wxSizer* CfgDialogFunc(wxWindow* parent, bool fit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* notebook = new wxNotebook(parent, kIdNotebook, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    // The title stays untranslated in the table and is looked up when its tab is added. The order
    // of the rows is the order of the tabs, and build has the signature that all the page
    // functions share.
    struct Page {
        const char* title;
        wxSizer* (*build)(wxWindow*, bool, bool);
    };
    const Page pages[] = {{"General", CfgGeneralPageFunc},
                          {"Audio Routing", CfgAudioPageFunc},
                          {"Video", CfgVideoPageFunc},
                          {"Control", CfgMidiTimecodePageFunc},
                          {"Broadcast", CfgBroadcastPageFunc}};
    for (const Page& page : pages) {
        auto* panel =
            new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
        // The panel must own its sizer, hence true for setSizer, but takes no size hints from it:
        // the notebook sizes its pages, and translatePreferencesDialog fits them later.
        page.build(panel, false, true);
        notebook->AddPage(panel, wxGetTranslation(page.title));
    }
    // The proportion of 0 keeps the notebook at its own height while wxEXPAND stretches it across
    // the width. translatePreferencesDialog gets back to this sizer through GetContainingSizer().
    top->Add(notebook, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kBorder);
    return finish(parent, top, fit, setSizer);
}

wxSizer* CfgGeneralPageFunc(wxWindow* parent, bool fit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* head = new wxBoxSizer(wxHORIZONTAL);
    head->Add(label(parent, 10035, _("Select User Interface (skin)"), 390, wxST_NO_AUTORESIZE), 0,
              wxLEFT | wxRIGHT | wxTOP, 10);
    // This is kIdVersionLabel: translatePreferencesDialog replaces the text with that of
    // preferencesVersionText.
    head->Add(label(parent, 10036, _("v2.0.0.0"), 216, wxALIGN_RIGHT), 0, kRow, kBorder);
    top->Add(head, 0, wxALL, 0);
    // Created empty as kIdSkinList; fillLists has scanAllSkins fill it once the pages exist.
    top->Add(list(parent, 10037, 450), 0, wxALL, kBorder);
    spacer(top);

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* checks = new wxBoxSizer(wxVERTICAL);
    // The order of the rows is the order on screen. The texts are plain literals here and get
    // translated in the loop, as each box is created.
    const struct {
        int id;
        const char* text;
    } boxes[] = {{10038, "Show Hints (tooltips)"},
                 {10039, "Reset Deck after Load"},
                 {10040, "Reset Pitch after Auto-Mix"},
                 {10041, "Beat-Matching when Auto-Mix"},
                 {10042, "Use Slow Speed/Pitch Reset"},
                 {10043, "Remember History"},
                 {10044, "Remember Song Equalizer Settings"},
                 {10045, "Use Perceptual Automatic Gain"},
                 {10046, "Use Auto-Cueing when loading/Auto-Mix"},
                 {10047, "Use soft sounds for Auto-Cue detection"},
                 {10048, "Use Slip mode for looping"},
                 {10049, "Use steady rhythm BPM detection (for sync-lock)"},
                 {10050, "High-quality Time-stretching"},
                 {10051, "Search in the middle of words"},
                 {10052, "Detect Musical Key"},
                 {10053, "Disable Pulselocker"}};
    for (const auto& box : boxes)
        checks->Add(new wxCheckBox(parent, box.id, wxGetTranslation(box.text)), 0, wxALL, kBorder);
    columns->Add(checks, 0, wxALL, 0);

    auto* sliders = new wxBoxSizer(wxVERTICAL);
    // The ids of a row run in sequence: label, slider, then the text beside the slider. That text
    // has to match the starting value, as "10.0s" goes with 100 and "no limit" with 0. The doubled
    // ampersand in "LowPass && HighPass" shows as a single one, since a lone ampersand in a label
    // marks a shortcut letter.
    const struct {
        int labelId;
        const char* text;
        int sliderId, value, minimum, maximum;
        const char* shown;
    } rows[] = {{10054, "Auto-Mix Fade Time", 10055, 100, 10, 200, "10.0s"},
                {10057, "Auto-Mix Limit Track", 10058, 0, 0, 10, "no limit"},
                {10060, "Pitch/Tempo Range", 10061, 3, 1, 6, "16%"},
                {10063, "Cutoff Filter Mode (LP/HP)", 10064, 2, 1, 3, "LowPass && HighPass"},
                {10066, "Key Stepper", 10067, 1, 1, 3, "Quarter semitone"},
                {10069, "Crossfader Curve", 10070, 50, 0, 100, "smooth - hard"},
                {10072, "Sampler Mode", 10073, 0, 0, 2, "normal"}};
    for (const auto& row : rows) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        // The same fixed width of 140 for each label makes the sliders start on one vertical line.
        line->Add(label(parent, row.labelId, wxGetTranslation(row.text), 140, wxALIGN_RIGHT | wxST_NO_AUTORESIZE), 0,
                  kRow, kBorder);
        line->Add(slider(parent, row.sliderId, row.value, row.minimum, row.maximum), 0, kRow, kBorder);
        // The id of the value text is derived, not stored: slider 10055 gives 10056, which is
        // kIdFadeTimeLabel, and slider 10073 gives 10074, kIdSamplerModeLabel. A row whose ids
        // break the sequence would leave its text out of reach of those names.
        line->Add(label(parent, row.sliderId + 1, wxGetTranslation(row.shown)), 0, kRow, kBorder);
        sliders->Add(line, 0, wxALL, 0);
    }
    columns->Add(sliders, 0, wxALL, 0);
    top->Add(columns, 0, wxALL, 0);
    spacer(top);
    return finish(parent, top, fit, setSizer);
}

wxSizer* CfgAudioPageFunc(wxWindow* parent, bool fit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10001, _("Select audio device"), -1, wxST_NO_AUTORESIZE), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* device = new wxBoxSizer(wxHORIZONTAL);
    // This is kIdAudioDevice. It starts with a single entry and is handed to
    // populateComboBox_AudioDevice by fillLists.
    device->Add(list(parent, 10002, 337, entries({"NO AUDIO OUTPUT"})), 0, kRow, kBorder);
    device->Add(label(parent, 10003, _("Latency"), -1, wxALIGN_RIGHT), 0, kRow, kBorder);
    device->Add(slider(parent, 10004, 50, 1, 90), 0, wxALIGN_CENTER_VERTICAL, 0);
    // The width is taken from this first text, and wxST_NO_AUTORESIZE keeps it, so the button to
    // the right does not move when kIdLatencyLabel gets another value.
    device->Add(label(parent, 10005, _("78.9 ms"), -1, wxST_NO_AUTORESIZE), 0, kRow, kBorder);
    device->Add(new wxButton(parent, 10006, _("ASIO Panel")), 0, kRow, kBorder);
    top->Add(device, 0, wxALL, 0);
    // Empty at the start; wxEXPAND gives it the full width of the page, so a message set later has
    // room.
    top->Add(label(parent, kIdAudioDeviceStatus, wxEmptyString), 0, wxLEFT | wxRIGHT | wxEXPAND, 10);

    auto* groups = new wxBoxSizer(wxHORIZONTAL);
    auto* outputs = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Output routing")), wxVERTICAL);
    const char* const outputNames[] = {"Deck A", "Deck B", "Deck C", "Deck D", "Sampler + Mic", "Headphones"};
    // Names and ids are matched by position, so both arrays must keep the same order and length.
    // Each label takes the id just below that of its list: Deck A has list 10008 and label 10007,
    // Headphones 10018 and 10017.
    for (int i = 0; i < 6; ++i)
        groupRow(outputs, kOutputRoutingListIds[i] - 1, wxGetTranslation(outputNames[i]),
                 list(outputs->GetStaticBox(), kOutputRoutingListIds[i], 200));
    groups->Add(outputs, 0, wxALL, kBorder);
    auto* inputs = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Input routing")), wxVERTICAL);
    const char* const inputNames[] = {"Deck A", "Deck B", "Deck C", "Deck D", "Microphone"};
    // Paired by position like the outputs, here with five entries: the microphone at index 4 has
    // list 10028 and label 10027.
    for (int i = 0; i < 5; ++i)
        groupRow(inputs, kInputRoutingListIds[i] - 1, wxGetTranslation(inputNames[i]),
                 list(inputs->GetStaticBox(), kInputRoutingListIds[i], 200));
    groups->Add(inputs, 0, wxALL, kBorder);
    top->Add(groups, 0, wxALL, 0);

    auto* mixerRow = new wxBoxSizer(wxHORIZONTAL);
    mixerRow->Add(new wxCheckBox(parent, 10029, _("Disable crossfader/volume faders (external mixer mode)")), 0, kRow,
                  kBorder);
    // This is kIdMasterFxNote, which translatePreferencesDialog hides; it has to exist all the
    // same for code that sets its text by id.
    mixerRow->Add(label(parent, 10030, _("Current audio settings: master FX can NOT be used"), 278, wxALIGN_RIGHT), 0,
                  kRow, kBorder);
    top->Add(mixerRow, 0, wxALL, 0);
    spacer(top);
    top->Add(label(parent, 10031, _("Select an additional audio device for previewing / monitoring")), 0,
             wxLEFT | wxRIGHT, 10);
    top->Add(list(parent, 10032, 450, entries({"NO AUDIO OUTPUT"})), 0, wxALL, kBorder);
    spacer(top);
    return finish(parent, top, fit, setSizer);
}

wxSizer* CfgVideoPageFunc(wxWindow* parent, bool fit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    spacer(top);
    top->Add(new wxCheckBox(parent, 10167, _("Enable separate video window")), 0, wxALL, kBorder);
    spacer(top);

    auto* link = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Link videos to audio tracks")), wxVERTICAL);
    // The controls of the group are children of the static box, also those that sit in the nested
    // folderRow; the sizers themselves only arrange them.
    wxWindow* linkBox = link->GetStaticBox();
    link->Add(new wxCheckBox(linkBox, 10168, _("Automatically link videos to audio tracks")), 0, wxALL, kBorder);
    link->Add(new wxCheckBox(linkBox, 10169, _("Use random videos (otherwise use them in their alphabetical order)")),
              0, wxALL, kBorder);
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    // Read-only for the user, though code can still set the text; the button next to it is
    // kIdChooseVideoFolder.
    folderRow->Add(field(linkBox, 10170, wxEmptyString, 337, wxTE_READONLY), 0, kRow, kBorder);
    folderRow->Add(new wxButton(linkBox, 10171, _("Choose videos folder")), 0, kRow, kBorder);
    link->Add(folderRow, 0, wxALL, 0);
    top->Add(link, 0, wxALL, kBorder);

    auto* singers = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Karaoke Singers List")), wxVERTICAL);
    wxWindow* singersBox = singers->GetStaticBox();
    singers->Add(new wxCheckBox(singersBox, 10172, _("Enable custom background (image or video) for Singers List")), 0,
                 wxALL, kBorder);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    fileRow->Add(field(singersBox, 10173, wxEmptyString, 337, wxTE_READONLY), 0, kRow, kBorder);
    fileRow->Add(new wxButton(singersBox, 10174, _("Choose image or video")), 0, kRow, kBorder);
    singers->Add(fileRow, 0, wxALL, 0);
    top->Add(singers, 0, wxALL, kBorder);

    top->Add(new wxButton(parent, 10175, _("Edit Video Overlays")), 0, wxALL, kBorder);
    return finish(parent, top, fit, setSizer);
}

wxSizer* CfgMidiTimecodePageFunc(wxWindow* parent, bool fit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10125, _("Connected external controllers"), -1, wxST_NO_AUTORESIZE), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(label(parent, 10126, _("The following MIDI / HID devices are connected and currently in use")), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    // Several devices can be selected at once. The list, kIdControllerList, starts empty, is
    // filled when the dialog is created and again each time FCfgApp shows it.
    top->Add(new wxListBox(parent, 10127, wxDefaultPosition, wxSize(480, 180), 0, nullptr, wxLB_MULTIPLE), 0, wxALL,
             kBorder);
    top->Add(new wxCheckBox(parent, 10128, _("Automatically configure audio for controllers (where possible)")), 0,
             wxALL, kBorder);
    spacer(top);
    top->Add(label(parent, 10129, _("Select the time-coded vinyl/CD engine")), 0, wxLEFT | wxRIGHT, 10);
    top->Add(list(parent, 10130, 480, entries({"Quorbel native", "MsPinky/Torq"})), 0, wxALL, kBorder);
    return finish(parent, top, fit, setSizer);
}

wxSizer* CfgBroadcastPageFunc(wxWindow* parent, bool fit, bool setSizer) {
    // A label on the control page has the id 10126 as well, so FindWindow cannot pick out one
    // particular field label by it. A label that code must find needs an id of its own.
    constexpr int kFieldLabel = 10126;  // every field label of this page shares it
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label(parent, 10151, _("Select broadcast type"), 350, wxST_NO_AUTORESIZE), 0, wxLEFT | wxRIGHT | wxTOP,
             10);
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    typeRow->Add(list(parent, 10152, 280, entries({"Icecast 2"})), 0, kRow, kBorder);
    // Starts without text but reserves a width of 320, so text set later neither moves nor widens
    // the row.
    typeRow->Add(label(parent, 10153, wxEmptyString, 320, wxALIGN_RIGHT | wxST_NO_AUTORESIZE), 0, kRow, kBorder);
    top->Add(typeRow, 0, wxALL, 0);

    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* connection = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Connection")), wxVERTICAL);
    wxWindow* connectionBox = connection->GetStaticBox();
    // The field is an argument, so it exists before groupRow creates its label. Keyboard focus
    // moves in order of creation, which makes the order of these calls the tab order of the group.
    groupRow(connection, kFieldLabel, _("Host"), field(connectionBox, 10154, _("localhost"), 180), 70);
    groupRow(connection, kFieldLabel, _("Port"), field(connectionBox, 10155, _("8000"), 180), 70);
    groupRow(connection, kFieldLabel, _("Username"), field(connectionBox, 10156, _("source"), 180), 70);
    // A secret: shown as dots, never preset.
    groupRow(connection, kFieldLabel, _("Password"), field(connectionBox, 10157, wxEmptyString, 180, wxTE_PASSWORD),
             70);
    // An emptied field keeps the stored password: this forgets it.
    connection->Add(new wxButton(connectionBox, kIdClearBroadcastPassword, _("Clear password")), 0,
                    wxALIGN_RIGHT | wxLEFT | wxRIGHT, kBorder);
    groupRow(connection, kFieldLabel, _("Mount"), field(connectionBox, 10158, _("/stream1"), 180), 70);
    // Off: a server without TLS is reached only on this machine.
    connection->Add(new wxCheckBox(connectionBox, 10150, _("Allow unencrypted connections")), 0, wxALL, kBorder);
    left->Add(connection, 0, wxALL, kBorder);
    left->Add(new wxStaticLine(parent, 10112), 0, wxEXPAND | wxALL, kBorder);
    // A static text does not wrap by itself, so the line break keeps the left column narrow. The
    // two adjacent literals form one string, and the translation is looked up by that whole
    // string, line break included.
    left->Add(label(parent, wxID_ANY,
                    _("Note that if you change any settings, in order\nto apply them you need to (re)start "
                      "broadcasting")),
              0, wxALL, kBorder);
    // No border here, because the items of left bring their own; this way both group boxes start 5
    // pixels below the top of the row.
    columns->Add(left, 0, wxALL, 0);

    auto* stream = new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, _("Stream")), wxVERTICAL);
    wxWindow* streamBox = stream->GetStaticBox();
    // The lists are 120 wide and the fields below 220. As groupRow aligns rows to the right, they
    // end on one line, and the labels of the lists start 100 pixels further right unless a long
    // text widens a row.
    groupRow(stream, kFieldLabel, _("Format"), list(streamBox, 10159, 120, entries({"Ogg Vorbis"})), 70);
    groupRow(stream, kFieldLabel, _("Bitrate"),
             list(streamBox, 10160, 120, entries({"64 kbps", "96 kbps", "128 kbps", "192 kbps", "320 kbps"})), 70);
    groupRow(stream, kFieldLabel, _("Channels"), list(streamBox, 10161, 120, entries({"Mono", "Stereo"})), 70);
    groupRow(stream, kFieldLabel, _("Name"), field(streamBox, 10162, _("stream1"), 220), 70);
    groupRow(stream, kFieldLabel, _("Description"), field(streamBox, 10163, _("Live DJ mixing stream"), 220), 70);
    groupRow(stream, kFieldLabel, _("Website"), field(streamBox, 10164, _("https://example.com/"), 220), 70);
    groupRow(stream, kFieldLabel, _("Genre"), field(streamBox, 10165, _("Live"), 220), 70);
    stream->Add(new wxCheckBox(streamBox, 10166, _("Update metadata info dynamically")), 0, wxALL, 10);
    columns->Add(stream, 0, wxALL, kBorder);
    top->Add(columns, 0, wxALL, 0);
    return finish(parent, top, fit, setSizer);
}
