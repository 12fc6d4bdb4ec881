// The classes the stored designs are written in: GTK classes with the few
// extra properties the class library has and GTK lacks.
#include <cstring>
#include <vector>

#include "lcl/internal.h"

namespace lcl::internal {
namespace {

// One extra property. int_default is the default of an int, and, as zero or non-zero, the default
// of a boolean; strings default to null.
struct DesignProp {
  const char* name;
  GType type;
  int int_default;
};

// parent is a getter that is called only when the class is registered; each signal takes no
// arguments and returns nothing.
struct DesignClass {
  const char* name;
  GType (*parent)();
  std::vector<DesignProp> props;
  std::vector<const char*> signals;
};

// Values live on each object under one quark per property name. Classes sharing a name such as
// lcl-tab-order share the key, but each object holds its own value.
GQuark PropQuark(const char* name) {
  return g_quark_from_string((std::string("lcl-prop-") + name).c_str());
}

// Keeps a heap copy of the value. Setting it again replaces the qdata, whose destroy function
// unsets and frees the earlier copy, and so does finalising the object.
void SetProperty(GObject* object, guint, const GValue* value, GParamSpec* pspec) {
  auto* copy = g_new0(GValue, 1);
  g_value_init(copy, G_VALUE_TYPE(value));
  g_value_copy(value, copy);
  g_object_set_qdata_full(object, PropQuark(pspec->name), copy, [](gpointer p) {
    g_value_unset(static_cast<GValue*>(p));
    g_free(p);
  });
}

// A property never set on this object reads as its pspec default; for example, lcl-client-width
// gives -1.
void GetProperty(GObject* object, guint, GValue* value, GParamSpec* pspec) {
  auto* stored = static_cast<GValue*>(g_object_get_qdata(object, PropQuark(pspec->name)));
  if (stored) {
    g_value_copy(stored, value);
  } else {
    g_param_value_set_default(pspec, value);
  }
}

void ClassInit(gpointer klass, gpointer data) {
  auto* cls = static_cast<const DesignClass*>(data);
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  // Property ids start at 1, since GObject reserves 0.
  guint id = 1;
  for (const auto& p : cls->props) {
    GParamSpec* pspec = nullptr;
    auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // A type that is neither string nor int becomes a boolean, so the table's types decide the
    // spec.
    if (p.type == G_TYPE_STRING) {
      pspec = g_param_spec_string(p.name, p.name, p.name, nullptr, flags);
    } else if (p.type == G_TYPE_INT) {
      pspec = g_param_spec_int(p.name, p.name, p.name, G_MININT, G_MAXINT, p.int_default, flags);
    } else {
      pspec = g_param_spec_boolean(p.name, p.name, p.name, p.int_default != 0, flags);
    }
    g_object_class_install_property(object_class, id++, pspec);
  }
  // Each signal is declared with no class handler, no accumulator and no parameters.
  for (const char* s : cls->signals) {
    g_signal_new(s, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                 G_TYPE_NONE, 0);
  }
}

// Static, so the entries outlive registration: class_data keeps a pointer to each entry for
// ClassInit, which GObject runs later, on the class's first use.
const std::vector<DesignClass>& DesignClasses() {
  static const std::vector<DesignClass> classes = {
      {"TForm", gtk_window_get_type,
       {{"lcl-icon", G_TYPE_STRING, 0},
        {"lcl-client-width", G_TYPE_INT, -1},
        {"lcl-client-height", G_TYPE_INT, -1},
        {"lcl-position", G_TYPE_STRING, 0},
        {"lcl-border", G_TYPE_STRING, 0}},
       {"lcl-create", "lcl-close", "lcl-show", "lcl-hide"}},
      {"TBitBtn", gtk_button_get_type,
       {{"lcl-glyph", G_TYPE_STRING, 0},
        {"lcl-font", G_TYPE_STRING, 0},
        {"lcl-color", G_TYPE_STRING, 0},
        {"lcl-cursor", G_TYPE_STRING, 0},
        {"lcl-tab-order", G_TYPE_INT, -1}},
       {}},
      {"TEdit", gtk_entry_get_type,
       {{"lcl-number-only", G_TYPE_BOOLEAN, 0}, {"lcl-tab-order", G_TYPE_INT, -1}},
       {}},
      {"TLabel", gtk_label_get_type,
       {{"lcl-font", G_TYPE_STRING, 0},
        {"lcl-color", G_TYPE_STRING, 0},
        {"lcl-anchor-right", G_TYPE_INT, -1},
        {"lcl-anchor-center", G_TYPE_BOOLEAN, 0}},
       {}},
      {"TMemo", gtk_scrolled_window_get_type,
       {{"lcl-lines", G_TYPE_STRING, 0}, {"lcl-tab-order", G_TYPE_INT, -1}},
       {}},
      {"TProgressBar", gtk_progress_bar_get_type,
       {{"lcl-style", G_TYPE_STRING, 0},
        {"lcl-position", G_TYPE_INT, 0},
        {"lcl-vertical", G_TYPE_BOOLEAN, 0},
        {"lcl-tab-order", G_TYPE_INT, -1},
        {"lcl-anchor-left-to", G_TYPE_STRING, 0},
        {"lcl-anchor-spacing", G_TYPE_INT, 0}},
       {}},
      {"TImage", gtk_drawing_area_get_type, {{"lcl-picture", G_TYPE_STRING, 0}}, {}},
      {"TShape", gtk_drawing_area_get_type, {{"lcl-color", G_TYPE_STRING, 0}}, {}},
      {"TMainMenu", gtk_menu_bar_get_type, {}, {}},
      {"TMenuItem", gtk_menu_item_get_type, {}, {}},
      {"TTimer", g_object_get_type,
       {{"enabled", G_TYPE_BOOLEAN, 0}, {"interval", G_TYPE_INT, 1000}},
       {"lcl-timer"}},
      {"TSaveDialog", g_object_get_type,
       {{"title", G_TYPE_STRING, 0}, {"initial-dir", G_TYPE_STRING, 0}, {"file-name", G_TYPE_STRING, 0}},
       {}},
  };
  return classes;
}

}  // namespace

void RegisterDesignClasses() {
  for (const auto& cls : DesignClasses()) {
    // A name that is already registered is skipped, so a second call registers nothing twice.
    if (g_type_from_name(cls.name)) continue;
    GType parent = cls.parent();
    GTypeQuery query;
    // The new type takes its parent's class and instance sizes and adds no fields of its own;
    // every extra value goes to qdata through SetProperty.
    g_type_query(parent, &query);
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = ClassInit;
    info.class_data = &cls;
    info.instance_size = static_cast<guint16>(query.instance_size);
    g_type_register_static(parent, cls.name, &info, static_cast<GTypeFlags>(0));
  }
}

// g_object_get hands over a newly allocated copy, which is freed here; an unset string property
// gives empty text.
std::string GetString(GObject* object, const char* property) {
  gchar* value = nullptr;
  g_object_get(object, property, &value, nullptr);
  std::string result = value ? value : "";
  g_free(value);
  return result;
}

int GetInt(GObject* object, const char* property) {
  gint value = 0;
  g_object_get(object, property, &value, nullptr);
  return value;
}

bool GetBool(GObject* object, const char* property) {
  // gboolean is an int, so it is read as one and narrowed to bool on return.
  gboolean value = FALSE;
  g_object_get(object, property, &value, nullptr);
  return value;
}

}  // namespace lcl::internal
