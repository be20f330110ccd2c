/*
 * Sets and reads GTK's preference for dark themes on the default settings object; where GTK has
 * none, setting does nothing and the query answers false.
 */
#include "skin/gui/ZUToolkitTheme.h"

#include "base/common/ZULogging.h"

#include <gtk/gtk.h>

void preferDarkToolkitTheme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    ZULOG("toolkit theme: dark variant %s", toolkitThemeIsDark() ? "on" : "off");
}

bool toolkitThemeIsDark() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}
