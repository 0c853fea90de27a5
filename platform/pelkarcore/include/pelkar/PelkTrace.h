#pragma once
// The library's trace: messages with a severity, written to an optional log
// file and handed to an optional log callback. A PelkTrace object is a handle
// without state; the settings are process-wide.
//
// A message passes when its severity (Info 1, Warning 2, Error 3) is at least
// the threshold set with SetSeverity (Info when never set). A passing message
// becomes one line, "<Severity>: <message>" or, with the two further texts,
// "<Severity>: <message>; <second>; <third>"; it is appended to the log file at
// once and handed to the log callback on the library's callback thread.
// DisableLogCallback first delivers the lines that are still on their way and
// returns only when the callback is no longer running.
#include <cstdint>

#include "pelkar/PelkString.h"

namespace Pelkar {

class PelkTraceCallback;

// Values outside the four are accepted: below Info every message passes,
// above Error none does.
enum class PelkTraceSeverity : int32_t { All = 0, Info = 1, Warning = 2, Error = 3 };

class PelkTrace {
public:
    PelkTrace();
    virtual ~PelkTrace();

    void Info(PelkString const &message) const;
    void Info(PelkString const &message, PelkString const &second, PelkString const &third,
              void *context = nullptr) const;
    void Warning(PelkString const &message) const;
    void Warning(PelkString const &message, PelkString const &second, PelkString const &third,
                 void *context = nullptr) const;
    void Error(PelkString const &message) const;
    void Error(PelkString const &message, PelkString const &second, PelkString const &third,
               void *context = nullptr) const;

    void EnableLogfile(PelkString const &name) const;  // throws FileAccessException
    void DisableLogfile() const;
    void EnableLogCallback(PelkTraceCallback const &callback) const;
    void DisableLogCallback() const;
    void SetSeverity(PelkTraceSeverity severity) const;
};

}  // namespace Pelkar
