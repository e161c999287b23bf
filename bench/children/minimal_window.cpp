// The reference of the start-up benchmark: the least a WebKitGTK program does to show a page.
// One 800 × 600 window, one web view with WebKit's defaults, one static page like the program's
// landing page (dark gradient, a Chinese title in two colours, two buttons). It runs until closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">
<style>
  body { margin: 0; height: 100vh; display: flex; flex-direction: column; align-items: center;
         justify-content: center; font-family: sans-serif; color: #fff;
         background: radial-gradient(circle at 80% 10%, #2a1612, transparent 40%),
                     linear-gradient(135deg, #0b1520, #1d1014); }
  h1 { font-size: 52px; margin: 0 0 24px; letter-spacing: 4px;
       background: linear-gradient(90deg, #ffe0b0, #ff9a3c 50%, #ff7ab0);
       -webkit-background-clip: text; color: transparent; }
  p { font-size: 20px; color: #cfc8e0; letter-spacing: 2px; margin: 0 0 36px; }
  button { font-size: 16px; font-weight: bold; padding: 14px 30px; margin: 0 6px; border-radius: 8px;
           border: 1px solid #555; background: #2a2222; color: #fff; }
  button.main { background: #ff9a3c; border-color: #ff9a3c; color: #222; }
</style></head>
<body><h1>落笔生格 一键成影</h1><p>释放笔尖灵感，跃入光影视界</p>
<div><button class="main">注册</button><button>登录</button></div></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kivoland");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
