// The quillbay scheme: the page and its files served from the asset set, decompressed on a
// worker thread and answered on the main thread.
#include "shell/bridge.hpp"
#include "shell/gtk/native.hpp"

namespace quillbay::shell {

namespace {

struct ServeJob {
  gtk::Ref<WebKitURISchemeRequest> request;
  const context::AssetSet* assets = nullptr;
  std::string path;
  context::AssetResponse response;
};

// On a worker thread: decompress the entry.
void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<ServeJob*>(data);
  job->response = context::serve_asset(*job->assets, job->path);
  g_task_return_boolean(task, TRUE);
}

// Back on the main thread: answer the web view.
void serve_done(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<ServeJob*>(g_task_get_task_data(G_TASK(result)));
  auto& response = job->response;
  // The stream owns the decompressed bytes; no second copy is made.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  const auto bytes = gtk::Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      body));
  const auto stream = gtk::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto answer = gtk::Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    // The content type is the engine's and also a real header: without the header the page's
    // fetch sees no content-type and a Blob made from the body has an empty type.
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the header map
  }
  webkit_uri_scheme_request_finish_with_response(job->request.get(), answer.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_origin(uri ? uri : "")) {
    const auto error =
        gtk::Error::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The path as it stands in the address, still percent-encoded; no query or fragment.
  std::string path;
  if (const auto parsed = gtk::Ref<GUri>::adopt(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr))) {
    path = g_uri_get_path(parsed.get());
  }
  auto* job = new ServeJob{gtk::Ref<WebKitURISchemeRequest>::take(request),
                           static_cast<const context::AssetSet*>(data),
                           std::move(path),
                           {}};
  const auto task = gtk::Ref<GTask>::adopt(g_task_new(nullptr, nullptr, serve_done, nullptr));
  g_task_set_task_data(task.get(), job, [](gpointer p) { delete static_cast<ServeJob*>(p); });
  g_task_run_in_thread(task.get(), serve_in_thread);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const context::AssetSet* assets) {
  webkit_web_context_register_uri_scheme(context, "quillbay", on_scheme_request,
                                         const_cast<context::AssetSet*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillbay");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbay");
}

}  // namespace quillbay::shell
