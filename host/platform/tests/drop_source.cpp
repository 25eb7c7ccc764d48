// A program of its own that drags files onto a point of the screen, as a
// file manager would: a small window offers the URIs and the pointer is
// driven through the X test extension (press on it, move, release there).
// Usage: drop_source X Y URI...; ends 0 once the drag ended in a drop.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kAt = 1150, kSize = 80, kSteps = 30;

struct Drag {
  int x, y;
  std::vector<std::string> uris;
  int step = 0;
  bool dropped = false;
};

Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void move(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
}

void button(bool down) {
  XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
  XFlush(xdisplay());
}

// One pointer event per tick, so each process sees the motion between them.
gboolean tick(gpointer data) {
  auto* d = static_cast<Drag*>(data);
  const int sx = kAt + kSize / 2, sy = kAt - 200 + kSize / 2;
  const int s = d->step++;
  if (s == 0) {
    move(sx, sy);
  } else if (s == 1) {
    button(true);
  } else if (s < kSteps + 2) {
    const int k = s - 1;
    move(sx + (d->x - sx) * k / kSteps, sy + (d->y - sy) * k / kSteps);
  } else if (s < kSteps + 6) {
    move(d->x + (s % 2), d->y);  // a few positions over the target
  } else {
    button(false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* d = static_cast<Drag*>(data);
  std::vector<gchar*> list;
  for (auto& u : d->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer data) {
  auto* d = static_cast<Drag*>(data);
  d->dropped = gdk_drag_drop_succeeded(context);
  gtk_main_quit();
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  gtk_main_quit();
  return TRUE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  g_timeout_add(25, tick, data);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  Drag d{std::atoi(argv[1]), std::atoi(argv[2]), {}};
  for (int i = 3; i < argc; ++i) d.uris.emplace_back(argv[i]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
  gtk_window_move(GTK_WINDOW(window), kAt, kAt - 200);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &d);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &d);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), &d);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &d);
  gtk_widget_show_all(window);
  gtk_main();
  return d.dropped ? 0 : 1;
}
