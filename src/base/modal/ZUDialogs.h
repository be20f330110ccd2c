#pragma once
// The three modal dialogs (main thread only). They go through one replaceable provider:
// the toolkit's dialogs by default, a scripted answerer in tests.

#include "base/common/ZUString.h"

class ZUDialogProvider {
public:
    virtual ~ZUDialogProvider() = default;
    // True for Yes (or OK).
    virtual bool confirm(const ZUString& message, const ZUString& caption) = 0;
    virtual void message(const ZUString& message, const ZUString& caption) = 0;
    // The entered text; "" when cancelled.
    virtual ZUString getText(const ZUString& message, const ZUString& caption, const ZUString& initial) = 0;
    // A file chooser starting in folder (may be empty), wildcard as "Name (*.x)|*.x". save:
    // asks before replacing a file; otherwise the file must exist. "" when cancelled, and by
    // default (providers that do not answer it).
    virtual ZUString chooseFile(const ZUString& message, const ZUString& folder, const ZUString& wildcard, bool save) {
        return ZUString();
    }
};

// The program's name: the title of its windows, and of a dialog that names none of its own.
constexpr const char* kProgramName = "DRAVIK 3 LE";

// Null returns to the toolkit's dialogs. The provider is not owned.
void setDialogProvider(ZUDialogProvider* provider);
ZUDialogProvider* getDialogProvider();

// A Yes/No question over the top window, a message and a text prompt; captioned with the
// program's name when caption is empty.
bool showConfirmationDialog(const ZUString& message, const ZUString& caption);
void showMessageDialog(const ZUString& message, const ZUString& caption);
ZUString chooseFileDialog(const ZUString& message, const ZUString& folder, const ZUString& wildcard, bool save);
ZUString showGetTextFromUserDialog(const ZUString& message, const ZUString& caption, const ZUString& initial);
