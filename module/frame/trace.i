// The library's trace (PelkTrace) and its severity values.
//
// PelkTrace_Info / _Warning / _Error: the message alone; three texts (null
// context); three texts and a context object, whose address goes to the
// library as the context (any proxy object or None; the object is neither
// read nor kept). PelkTrace__Info / __Warning / __Error take the context as
// a number instead.
%{
#include "pelkar/PelkTrace.h"

// The log callback is a setting of the library's trace, which every trace
// object sets and clears: where it is enabled is noted for the whole library
// (owner null; runtime/places.h), and a trace object of the module's own
// clears it when need be.
namespace pelkar_trace {

bool disable_log(void *, pelkar_callbacks::OwnDisable &) {
    Pelkar::PelkTrace().DisableLogCallback();
    return true;
}

void enable_log(Pelkar::PelkTrace const *trace, Pelkar::PelkTraceCallback const &callback) {
    pelkar_callbacks::PlaceChange change(std::string(), pelkar_callbacks::slot_trace, std::string(), &callback);
    trace->EnableLogCallback(callback);
    change.enabled(&callback, nullptr, disable_log);
}

void disable_log_of(Pelkar::PelkTrace const *trace) {
    pelkar_callbacks::PlaceChange change(std::string(), pelkar_callbacks::slot_trace, std::string(), nullptr);
    trace->DisableLogCallback();
    change.disabled();
}

}  // namespace pelkar_trace
%}

%feature("action") Pelkar::PelkTrace::EnableLogCallback "pelkar_trace::enable_log(arg1, *arg2);";
%feature("action") Pelkar::PelkTrace::DisableLogCallback "pelkar_trace::disable_log_of(arg1);";

// The context object: passed on as its own address, never converted.
%typemap(in, noblock=1) void *pelkar_context_object {
  $1 = (void *)$input;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER, noblock=1) void *pelkar_context_object {
  $1 = ($input == Py_None || SWIG_Python_GetSwigThis($input) != 0);
}

%rename(_Info) Pelkar::PelkTrace::InfoWithContextNumber;
%rename(_Warning) Pelkar::PelkTrace::WarningWithContextNumber;
%rename(_Error) Pelkar::PelkTrace::ErrorWithContextNumber;

namespace Pelkar {

enum class PelkTraceSeverity { All = 0, Info = 1, Warning = 2, Error = 3 };

class PelkTrace {
public:
    PelkTrace();
    virtual ~PelkTrace();

    void Info(PelkString const &message) const;
    void Info(PelkString const &message, PelkString const &second, PelkString const &third,
              void *pelkar_context_object) const;
    %extend {
        void Info(PelkString const &message, PelkString const &second, PelkString const &third) const {
            $self->Info(message, second, third, nullptr);
        }
    }
    void Warning(PelkString const &message) const;
    void Warning(PelkString const &message, PelkString const &second, PelkString const &third,
                 void *pelkar_context_object) const;
    %extend {
        void Warning(PelkString const &message, PelkString const &second, PelkString const &third) const {
            $self->Warning(message, second, third, nullptr);
        }
    }
    void Error(PelkString const &message) const;
    void Error(PelkString const &message, PelkString const &second, PelkString const &third,
               void *pelkar_context_object) const;
    %extend {
        void Error(PelkString const &message, PelkString const &second, PelkString const &third) const {
            $self->Error(message, second, third, nullptr);
        }
    }
    %extend {
        void InfoWithContextNumber(PelkString const &message, PelkString const &second, PelkString const &third,
                                   size_t context) {
            $self->Info(message, second, third, (void *)context);
        }
        void WarningWithContextNumber(PelkString const &message, PelkString const &second,
                                      PelkString const &third, size_t context) {
            $self->Warning(message, second, third, (void *)context);
        }
        void ErrorWithContextNumber(PelkString const &message, PelkString const &second, PelkString const &third,
                                    size_t context) {
            $self->Error(message, second, third, (void *)context);
        }
    }
    void EnableLogfile(PelkString const &name) const;
    void DisableLogfile() const;
    void EnableLogCallback(PelkTraceCallback const &callback) const;
    void DisableLogCallback() const;
    void SetSeverity(PelkTraceSeverity severity) const;
};

}  // namespace Pelkar
