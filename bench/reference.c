/* The yardsticks for the station's start: bare GTK+ 2 programs that map one
   window of the given size and quit as soon as it is mapped.
     reference WIDTH HEIGHT          an empty window
     reference WIDTH HEIGHT --text   a message box first, then the window
                                     with one line of text: the least that
                                     any program starting as the station
                                     does (answer the box, as for it) */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

static gboolean Mapped(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int width = argc > 2 ? atoi(argv[1]) : 1024;
  int height = argc > 2 ? atoi(argv[2]) : 768;
  int text = argc > 3 && strcmp(argv[3], "--text") == 0;
  if (text) {
    GtkWidget* box = gtk_message_dialog_new(NULL, 0, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "Проверка");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (text) gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Станция записи"));
  g_signal_connect(window, "map-event", G_CALLBACK(Mapped), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
