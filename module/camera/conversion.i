// Conversion settings (ConverterSettings) and their colour matrix
// (ColorMatrix), with the class-scoped enumerations Gain, Sharpening and
// Demosaicing, published as <Class>_<Enumeration>_<Value>.
%{
#include "pelkar/ConverterSettings.h"
%}

%define PELKAR_SCOPED_VALUE(Class, Enum, Value)
%rename(Enum ## _ ## Value) Pelkar::Class::Value;
%enddef

PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain00)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain01)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain02)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain10)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain11)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain12)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain20)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain21)
PELKAR_SCOPED_VALUE(ColorMatrix, Gain, Gain22)
PELKAR_SCOPED_VALUE(ConverterSettings, Sharpening, Off)
PELKAR_SCOPED_VALUE(ConverterSettings, Sharpening, Global)
PELKAR_SCOPED_VALUE(ConverterSettings, Sharpening, Adaptive)
PELKAR_SCOPED_VALUE(ConverterSettings, Sharpening, ActiveNoiseReduction)
PELKAR_SCOPED_VALUE(ConverterSettings, Demosaicing, Bilinear3x3)
PELKAR_SCOPED_VALUE(ConverterSettings, Demosaicing, Oskvel5x5)
PELKAR_SCOPED_VALUE(ConverterSettings, Demosaicing, NearestNeighbor)

// What the setters return, and the matrix of a ConverterSettings, are
// borrowed results that belong to the object they came from (frame.i).
PELKAR_PINNED_SELF(Pelkar::ColorMatrix)
PELKAR_PINNED_SELF(Pelkar::ConverterSettings)

namespace Pelkar {

class ColorMatrix {
public:
    enum Gain { Gain00, Gain01, Gain02, Gain10, Gain11, Gain12, Gain20, Gain21, Gain22 };

    ColorMatrix();
    ColorMatrix(ColorMatrix const &other);
    virtual ~ColorMatrix();
    virtual double GetValue(Gain element) const;
    virtual ColorMatrix &SetValue(Gain element, double value);
};

class ConverterSettings {
public:
    enum Sharpening { Off, Global, Adaptive, ActiveNoiseReduction };
    enum Demosaicing { Bilinear3x3, Oskvel5x5, NearestNeighbor };

    ConverterSettings();
    ConverterSettings(ConverterSettings const &other);
    virtual ~ConverterSettings();
    virtual ConverterSettings &SetDebayerFormat(PelkString const &format);
    virtual PelkString GetDebayerFormat() const;
    virtual ConverterSettings &SetSharpeningMode(Sharpening mode);
    virtual Sharpening GetSharpeningMode() const;
    virtual ConverterSettings &SetDemosaicingMethod(Demosaicing method);
    virtual Demosaicing GetDemosaicingMethod() const;
    // The library declares unsigned int; the interface names its width.
    virtual ConverterSettings &SetSharpeningFactor(uint32_t factor);
    virtual uint32_t GetSharpeningFactor() const;
    virtual ConverterSettings &SetSharpeningSensitivityThreshold(uint32_t threshold);
    virtual uint32_t GetSharpeningSensitivityThreshold() const;
    virtual ConverterSettings &SetColorTransformationMatrix(ColorMatrix const &matrix);
    virtual ColorMatrix &GetColorTransformationMatrix() const;
};

}  // namespace Pelkar
