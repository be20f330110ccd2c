/*
 * Passes each dialog request to the provider in force at that moment, the installed one or else
 * the toolkit's, with an empty caption replaced by the program's name where the dialog takes a
 * caption.
 */
#include "base/modal/ZUDialogs.h"

ZUDialogProvider* wxDialogProvider();  // ZUDialogsWx.cpp

namespace {
// Must stay valid while installed: a provider is to be replaced, or cleared with null, before it
// is destroyed.
ZUDialogProvider* installed = nullptr;

ZUString captionOr(const ZUString& caption) {
    return caption.isEmpty() ? ZUString(kProgramName) : caption;
}
}  // namespace

void setDialogProvider(ZUDialogProvider* provider) {
    installed = provider;
}

ZUDialogProvider* getDialogProvider() {
    return installed ? installed : wxDialogProvider();
}

bool showConfirmationDialog(const ZUString& message, const ZUString& caption) {
    return getDialogProvider()->confirm(message, captionOr(caption));
}

void showMessageDialog(const ZUString& message, const ZUString& caption) {
    getDialogProvider()->message(message, captionOr(caption));
}

ZUString showGetTextFromUserDialog(const ZUString& message, const ZUString& caption, const ZUString& initial) {
    return getDialogProvider()->getText(message, captionOr(caption), initial);
}

ZUString chooseFileDialog(const ZUString& message, const ZUString& folder, const ZUString& wildcard, bool save) {
    return getDialogProvider()->chooseFile(message, folder, wildcard, save);
}
