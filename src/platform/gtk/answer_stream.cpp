/*
 * A GInputStream over one slice of a held answer, copied out in small reads. Synchronous and
 * asynchronous reads both end in read_into, which moves `at` towards the slice's end and then
 * gives 0, GIO's sign for the end of a stream. An asynchronous read only notes the caller's buffer
 * in a GTask; the copy happens later, when the main context runs the idle source. The stream owns
 * its slice from answer_stream_new until it is finalized.
 */
#include "src/platform/gtk/answer_stream.h"

#include <algorithm>
#include <cstring>

namespace lb::gtk {

namespace {

// GObject allocates this as plain memory and runs no C++ constructor, so the slice is held by
// pointer. `parent` must stay first, since the casts between the two types rely on it.
struct LbAnswerStream {
    GInputStream parent;
    HeldSlice* slice;  // owned
    std::size_t at;
};

struct LbAnswerStreamClass {
    GInputStreamClass parent;
};

// Defines lb_answer_stream_get_type and lb_answer_stream_parent_class, and calls the class_init
// and init functions below by their names.
G_DEFINE_TYPE(LbAnswerStream, lb_answer_stream, G_TYPE_INPUT_STREAM)

std::size_t read_into(LbAnswerStream* s, void* buffer, std::size_t count) {
    // `at` never passes `to`, so the subtraction cannot wrap. A slice of 10000 bytes read 8192 at
    // a time gives 4000, 4000, 2000 and then 0.
    const std::size_t n = std::min({count, kAnswerReadBytes, s->slice->to - s->at});
    std::memcpy(buffer, s->slice->text->data() + s->at, n);
    s->at += n;
    return n;
}

gssize answer_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                   GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    return static_cast<gssize>(read_into(reinterpret_cast<LbAnswerStream*>(stream), buffer, count));
}

// The buffer belongs to the reader, who must keep it valid until the read has finished.
struct PendingRead {
    void* buffer;
    gsize count;
};

gboolean finish_read(gpointer data) {
    GTask* task = G_TASK(data);
    // A read cancelled while it waited ends here, before the buffer is touched or `at` moves, so
    // no bytes are lost.
    if (g_task_return_error_if_cancelled(task)) return G_SOURCE_REMOVE;
    auto* read = static_cast<PendingRead*>(g_task_get_task_data(task));
    auto* s = reinterpret_cast<LbAnswerStream*>(g_task_get_source_object(task));
    g_task_return_int(task, static_cast<gssize>(read_into(s, read->buffer, read->count)));
    return G_SOURCE_REMOVE;
}

void answer_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    // The priority that the caller passes is ignored in favour of idle priority.
    g_task_set_priority(task, G_PRIORITY_DEFAULT_IDLE);
    g_task_set_task_data(task, new PendingRead{buffer, count},
                         [](gpointer p) { delete static_cast<PendingRead*>(p); });
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT_IDLE);
    // The attached source holds its own reference to the task, and the task one to the stream, so
    // both live until finish_read has run although the local references are dropped below.
    g_task_attach_source(task, idle, finish_read);
    g_source_unref(idle);
    g_object_unref(task);
}

gssize answer_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean answer_close(GInputStream*, GCancellable*, GError**) {
    return TRUE;
}

// Closing has nothing to wait for: no thread of GIO's is taken for it.
void answer_close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                        gpointer user_data) {
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    // GTask calls back from a later turn of the main loop when it is completed in the turn that
    // made it, so the caller is not re-entered.
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean answer_close_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

void answer_finalize(GObject* object) {
    delete reinterpret_cast<LbAnswerStream*>(object)->slice;
    // Chaining up is required: the parent's finalize releases the rest of the object.
    G_OBJECT_CLASS(lb_answer_stream_parent_class)->finalize(object);
}

void lb_answer_stream_class_init(LbAnswerStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = answer_finalize;
    auto* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = answer_read;
    stream->read_async = answer_read_async;
    stream->read_finish = answer_read_finish;
    stream->close_fn = answer_close;
    stream->close_async = answer_close_async;
    stream->close_finish = answer_close_finish;
}

void lb_answer_stream_init(LbAnswerStream* s) {
    // A null slice lets finalize run on a stream that was never given one, as deleting null does
    // nothing.
    s->slice = nullptr;
    s->at = 0;
}

}  // namespace

GInputStream* answer_stream_new(HeldSlice slice) {
    auto* s = static_cast<LbAnswerStream*>(g_object_new(lb_answer_stream_get_type(), nullptr));
    // The start is read before the slice is moved from on the next line.
    s->at = slice.from;
    s->slice = new HeldSlice(std::move(slice));
    return G_INPUT_STREAM(s);
}

}  // namespace lb::gtk
