// A GTK client for the benchmarks: a window whose text view appends every
// text inserted into it to a file. With a second argument of N, the main loop
// is kept busy N ms out of every N + 5 ms, as an application hard at work.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static FILE* out;
static int busyMilliseconds;

static void inserted(GtkTextBuffer* buffer, GtkTextIter* where, gchar* text, gint length,
                     gpointer data) {
  (void)buffer;
  (void)where;
  (void)data;
  fwrite(text, 1, (size_t)length, out);
  fflush(out);
}

static gboolean work(gpointer data) {
  (void)data;
  gint64 end = g_get_monotonic_time() + busyMilliseconds * 1000;
  while (g_get_monotonic_time() < end) {
  }
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2 || (out = fopen(argv[1], "wb")) == NULL) return 2;
  busyMilliseconds = argc > 2 ? atoi(argv[2]) : 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "insert-text",
                   G_CALLBACK(inserted), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  if (busyMilliseconds > 0) g_timeout_add((guint)busyMilliseconds + 5, work, NULL);
  gtk_main();
  return 0;
}
