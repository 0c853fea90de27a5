/* quillon: trace-logging library with a C interface.
 *
 * Every line handed to QuillonLogMessage is prefixed with four fields of the
 * library's own, each closed by ';' (time stamp, process id, thread id,
 * severity), and passed synchronously to the registered callback when its
 * severity is at or above the threshold. When the environment variable
 * QUILLON_LOGFILE names a file at the first message, every line received
 * (whatever its severity) is appended there in the same form.
 */
#ifndef QUILLON_H
#define QUILLON_H

#include <stdbool.h>

#if defined(_WIN32)
#define QUILLON_API __declspec(dllexport)
#else
#define QUILLON_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QuillonLogCallback)(int context, const char* line);

/* Version text of the library, e.g. "1.0.0". */
QUILLON_API const char* QuillonGetVersion(void);
/* True once the library takes messages. */
QUILLON_API bool QuillonActive(void);
/* Logs one NUL-terminated line; the library copies what it keeps. */
QUILLON_API void QuillonLogMessage(int severity, int reserved, const char* line);
/* Log file: set its path, then switch writing on or off. 0 on success. */
QUILLON_API int QuillonSetupLogFile(const char* path);
QUILLON_API int QuillonEnableLogfile(void);
QUILLON_API int QuillonDisableLogfile(void);
/* Registers the callback (replacing any earlier one); context is handed back
 * as the callback's first argument. */
QUILLON_API void QuillonEnableLogCallback(int context, QuillonLogCallback callback);
QUILLON_API void QuillonDisableLogCallback(void);
/* Least severity that still reaches the callback (default 2). */
QUILLON_API void QuillonSetSeverity(int threshold);

#ifdef __cplusplus
}
#endif

#endif
