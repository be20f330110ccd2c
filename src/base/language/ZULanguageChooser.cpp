// The one place the language texts touch the GUI toolkit: filling the language chooser.

#include "base/language/ZULanguage.h"

#include <wx/choice.h>

void ScanForLanguages(const ZUString& folder, wxChoice* chooser) {
    if (chooser) chooser->Clear();
    int select = ScanLanguageFolder(folder);
    if (!chooser) return;
    for (int i = 0; i < cfg_total_languages; i++)
        chooser->Append(GetLanguageChoiceText(i).toWx());
    if (cfg_total_languages > 0) chooser->SetSelection(select);
}
