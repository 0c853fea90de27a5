// The same camera and conversion-settings operations wrapped by stock SWIG
// 4.1, for the frame benchmark only (bench/frame_calls.py; options in
// bench/frame.cmake). A reference result is SWIG's plain non-owning proxy.
%module pelkar_stock
%{
#include "pelkar/CamBase.h"
#include "pelkar/ConverterSettings.h"
%}
%include <stdint.i>

// The library's string class as SWIG's own char-pointer conversion would
// give it (SWIG has no typemap for it of its own).
%typemap(in) Pelkar::PelkString const & (char *buf = 0, int alloc = 0, Pelkar::PelkString temp) {
  int res = SWIG_AsCharPtrAndSize($input, &buf, NULL, &alloc);
  if (!SWIG_IsOK(res)) {
    %argument_fail(res, "$type", $symname, $argnum);
  }
  temp = Pelkar::PelkString(buf);
  $1 = &temp;
}
%typemap(freearg) Pelkar::PelkString const & {
  if (alloc$argnum == SWIG_NEWOBJ) delete[] buf$argnum;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) Pelkar::PelkString const & {
  $1 = SWIG_IsOK(SWIG_AsCharPtrAndSize($input, 0, NULL, 0));
}
%fragment("SWIG_AsCharPtrAndSize");

namespace Pelkar {
class PelkString;
class CamBase {
public:
    CamBase();
    virtual ~CamBase();
    virtual bool IsConnected() const;
    virtual bool HasFeature(PelkString const &name) const;
    virtual CamBase &SetSynchronFeatureMode(bool mode);
    virtual CamBase &SetImageBufferCount(size_t count);
    %extend {
        CamBase &SetImageBufferCount() { return $self->SetImageBufferCount(10); }
    }
    %extend {
        CamBase &SetSynchronFeatureMode() { return $self->SetSynchronFeatureMode(true); }
    }
};
class ColorMatrix {
public:
    enum Gain { Gain00, Gain01, Gain02, Gain10, Gain11, Gain12, Gain20, Gain21, Gain22 };
    ColorMatrix();
    virtual ~ColorMatrix();
    virtual double GetValue(Gain element) const;
};
class ConverterSettings {
public:
    ConverterSettings();
    virtual ~ConverterSettings();
    virtual ConverterSettings &SetSharpeningFactor(uint32_t factor);
    virtual uint32_t GetSharpeningFactor() const;
    virtual ColorMatrix &GetColorTransformationMatrix() const;
};
}
