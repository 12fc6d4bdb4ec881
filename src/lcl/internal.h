// Shared inside the class-library layer only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "lcl/lcl.h"

namespace lcl::internal {

// Registers the design classes (TForm, TBitBtn, ...) with GObject.
void RegisterDesignClasses();

std::string GetString(GObject* object, const char* property);
int GetInt(GObject* object, const char* property);
bool GetBool(GObject* object, const char* property);

// Picture of the binary's resources by bare file name; nullptr if missing.
GdkPixbuf* LoadPicture(const std::string& name);
// "#RRGGBB" or "clActiveCaption".
bool ParseColour(const std::string& text, GdkColor* colour);
// A Pango description whose size may be given as character height in px.
PangoFontDescription* ParseFont(const std::string& text);

// The first widget of that type in a widget's tree, itself included.
GtkWidget* FindDescendant(GtkWidget* widget, GType type);

TComponent* ComponentOf(GObject* object);
void SetComponentOf(GObject* object, TComponent* component);

// Runs a modal dialog; answers it through the test hook when one is set.
// Returns the GTK response.
int RunDialog(GtkDialog* dialog, testing::ModalKind kind, const std::string& caption,
              const std::string& text, std::string* reply_text);

}  // namespace lcl::internal
