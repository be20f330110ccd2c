// The one place the language texts touch the GUI toolkit: filling the language chooser.

#include "base/language/ZULanguage.h"

#include <wx/choice.h>

ZULanguageScan ScanForLanguages(const ZUString& folder, wxChoice* chooser) {
    if (chooser) chooser->Clear();
    ZULanguageScan scan = ScanLanguageFolder(folder);
    if (!chooser) return scan;
    for (int i = 0; i < static_cast<int>(scan.found.size()); i++)
        chooser->Append(scan.choiceText(i).toWx());
    if (!scan.found.empty()) chooser->SetSelection(scan.select);
    return scan;
}
