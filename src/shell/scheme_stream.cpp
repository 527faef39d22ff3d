#include "shell/scheme_stream.hpp"

#include <algorithm>

namespace zembra::shell {
namespace {

struct SchemeStream {
  GMemoryInputStream parent;
};
struct SchemeStreamClass {
  GMemoryInputStreamClass parent;
};

G_DEFINE_TYPE(SchemeStream, scheme_stream, G_TYPE_MEMORY_INPUT_STREAM)

// The memory stream's asynchronous and non-blocking reads come here too, so this one limit
// covers WebKit's reads whichever way it makes them.
gssize scheme_stream_read(GInputStream* stream, void* buffer, gsize count,
                          GCancellable* cancellable, GError** error) {
  return G_INPUT_STREAM_CLASS(scheme_stream_parent_class)
      ->read_fn(stream, buffer, std::min<gsize>(count, kSchemeReadBytes), cancellable, error);
}

void scheme_stream_class_init(SchemeStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = scheme_stream_read;
}

void scheme_stream_init(SchemeStream*) {}

}  // namespace

GInputStream* scheme_stream_new(GBytes* bytes) {
  auto* stream = G_INPUT_STREAM(g_object_new(scheme_stream_get_type(), nullptr));
  g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
  return stream;
}

}  // namespace zembra::shell
