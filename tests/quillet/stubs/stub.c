/*
 * Small shared libraries for the loader's tests. Each build selects its
 * part with a definition.
 */

#ifdef QT_DEP
int qt_dep_value(void)
{
   return 1;
}
#endif

#ifdef QT_DEP_EXTRA
int qt_dep_extra(void)
{
   return 2;
}
#endif

#ifdef QT_USER
int qt_dep_value(void);
int qt_dep_extra(void);

int qt_user_value(void)
{
   return qt_dep_value() + qt_dep_extra();
}
#endif

/*
 * A toolkit library as the loader's GTK+ probe sees it. QT_GTK_BACKENDS
 * and QT_GTK_URI add the symbols that the GTK+ 3 and GTK+ 2 probes look
 * for; the image decoder always refuses.
 */
#ifdef QT_GTK
#include <stddef.h>

typedef struct StubError {
   unsigned int domain;
   int code;
   char *message;
} StubError;

static char stubMessage[] = "stub decoder refuses";
static StubError stubError = { 1, 1, stubMessage };
static int stubObject;

#ifdef QT_GTK_BACKENDS
void gdk_set_allowed_backends(const char *backends)
{
   (void)backends;
}
#endif

void *gtk_plug_new(unsigned long id)
{
   (void)id;
   return &stubObject;
}

void *gtk_socket_new(void)
{
   return &stubObject;
}

#ifdef QT_GTK_URI
const char *gtk_label_get_current_uri(void *label)
{
   (void)label;
   return NULL;
}
#endif

void g_object_unref(void *object)
{
   (void)object;
}

void g_error_free(StubError *error)
{
   (void)error;
}

void *g_memory_input_stream_new_from_data(const void *data, long len, void (*destroy)(void *))
{
   (void)data;
   (void)len;
   (void)destroy;
   return &stubObject;
}

void *gdk_pixbuf_new_from_stream(void *stream, void *cancellable, StubError **error)
{
   (void)stream;
   (void)cancellable;
   *error = &stubError;
   return NULL;
}
#endif

/* An XML library of a chosen version, with or without gzip support. */
#ifdef QT_XML
static const char *stubVersion = QT_XML;

const char *const *__xmlParserVersion(void)
{
   return &stubVersion;
}

#ifdef QT_XML_GZ
void *gzopen64(const char *path, const char *mode)
{
   (void)path;
   (void)mode;
   return 0;
}
#endif
#endif

/* An asynchronous I/O library without io_cancel. */
#ifdef QT_AIO
int io_setup(void) { return 0; }
int io_destroy(void) { return 0; }
int io_getevents(void) { return 0; }
int io_submit(void) { return 0; }
#endif
