#pragma once
// Parameters of one image conversion (Image::Convert) and its colour matrix.
#include "pelkar/PelkString.h"

namespace Pelkar {

// A 3x3 matrix of factors applied to the RGB values of a converted colour
// image: out[i] = sum over j of value(i, j) * in[j]. Starts as the identity.
class ColorMatrix {
public:
    // Element (row i, column j) is 3 * i + j.
    enum Gain { Gain00, Gain01, Gain02, Gain10, Gain11, Gain12, Gain20, Gain21, Gain22 };

    ColorMatrix();
    ColorMatrix(ColorMatrix const &other);
    virtual ~ColorMatrix();
    virtual ColorMatrix &operator=(ColorMatrix const &other);
    // Both throw InvalidArgumentException for an element outside Gain00..Gain22;
    // SetValue also for a value that is not finite.
    virtual double GetValue(Gain element) const;
    virtual ColorMatrix &SetValue(Gain element, double value);

private:
    double m_values[9];
};

class ConverterSettings {
public:
    enum Sharpening { Off, Global, Adaptive, ActiveNoiseReduction };
    enum Demosaicing { Bilinear3x3, Oskvel5x5, NearestNeighbor };

    // Defaults: debayer format "BGR8", sharpening Off, Bilinear3x3, sharpening
    // factor 5, sensitivity threshold 2, identity colour matrix.
    ConverterSettings();
    ConverterSettings(ConverterSettings const &other);
    virtual ~ConverterSettings();
    virtual ConverterSettings &operator=(ConverterSettings const &other);

    // The target pixel format of a conversion with these settings; one of the
    // names Image::Convert accepts (InvalidArgumentException otherwise).
    virtual ConverterSettings &SetDebayerFormat(PelkString const &format);
    virtual PelkString GetDebayerFormat() const;
    // Values outside the enumerators: InvalidArgumentException.
    virtual ConverterSettings &SetSharpeningMode(Sharpening mode);
    virtual Sharpening GetSharpeningMode() const;
    virtual ConverterSettings &SetDemosaicingMethod(Demosaicing method);
    virtual Demosaicing GetDemosaicingMethod() const;
    // Strength of the sharpening in tenths (10: the detail is added once);
    // any value is kept and read back unchanged.
    virtual ConverterSettings &SetSharpeningFactor(unsigned int factor);
    virtual unsigned int GetSharpeningFactor() const;
    // Smallest local contrast that adaptive sharpening enhances (any value).
    virtual ConverterSettings &SetSharpeningSensitivityThreshold(unsigned int threshold);
    virtual unsigned int GetSharpeningSensitivityThreshold() const;
    virtual ConverterSettings &SetColorTransformationMatrix(ColorMatrix const &matrix);
    virtual ColorMatrix &GetColorTransformationMatrix() const;

private:
    PelkString m_format;
    Sharpening m_sharpening;
    Demosaicing m_demosaicing;
    unsigned int m_factor;
    unsigned int m_threshold;
    mutable ColorMatrix m_matrix;
};

}  // namespace Pelkar
