// Conversion settings and the colour matrix.
#include "pelkar/ConverterSettings.h"

#include <cmath>

#include "pelkar/PelkException.h"
#include "sim/Faults.h"
#include "sim/Live.h"
#include "sim/Pixels.h"

namespace Pelkar {

using sim::CheckFault;

namespace {
// GetValue and SetValue both pass through here, so a number cast to Gain, such as -1 or 9, throws
// before it can index outside the nine stored values.
int CheckedIndex(ColorMatrix::Gain element) {
    int const i = static_cast<int>(element);
    if (i < 0 || i > 8)
        throw InvalidArgumentException("colour matrix element must be Gain00 to Gain22");
    return i;
}
}  // namespace

// Starts as the identity: the ones sit at indexes 0, 4 and 8, the diagonal of a 3 by 3 matrix
// stored in one row of nine.
ColorMatrix::ColorMatrix() : m_values{1, 0, 0, 0, 1, 0, 0, 0, 1} {
    CheckFault("ColorMatrix::ColorMatrix");
    // Registration comes last. If the fault check throws, the destructor never runs, so an entry
    // added earlier would stay behind.
    sim::LiveAdd("ColorMatrix", this);
}

// The copy is registered under its own address, because its destructor will remove that address
// separately from the source's.
ColorMatrix::ColorMatrix(ColorMatrix const &other) {
    CheckFault("ColorMatrix::ColorMatrix");
    for (int i = 0; i < 9; ++i)
        m_values[i] = other.m_values[i];
    sim::LiveAdd("ColorMatrix", this);
}

ColorMatrix::~ColorMatrix() { sim::LiveRemove("ColorMatrix", this); }

// Only values move here. Both objects keep their addresses, so their live entries stay as they
// are, and assigning a matrix to itself changes nothing.
ColorMatrix &ColorMatrix::operator=(ColorMatrix const &other) {
    for (int i = 0; i < 9; ++i)
        m_values[i] = other.m_values[i];
    return *this;
}

double ColorMatrix::GetValue(Gain element) const {
    CheckFault("ColorMatrix::GetValue");
    return m_values[CheckedIndex(element)];
}

// Both checks run before the write, so a rejected call leaves the matrix as it was. Returning the
// object lets calls be chained.
ColorMatrix &ColorMatrix::SetValue(Gain element, double value) {
    CheckFault("ColorMatrix::SetValue");
    int const i = CheckedIndex(element);
    // NaN and both infinities are refused here; any finite value is accepted, including zero and
    // negatives.
    if (!std::isfinite(value))
        throw InvalidArgumentException("colour matrix values must be finite");
    m_values[i] = value;
    return *this;
}

ConverterSettings::ConverterSettings()
    : m_format("BGR8"), m_sharpening(Off), m_demosaicing(Bilinear3x3), m_factor(5), m_threshold(2) {
    CheckFault("ConverterSettings::ConverterSettings");
    sim::LiveAdd("ConverterSettings", this);
}

// The matrix member is copied before this body runs, so the ColorMatrix fault point is reached
// ahead of the one below. If the body then throws, the finished matrix member is destroyed and
// removes its own live entry.
ConverterSettings::ConverterSettings(ConverterSettings const &other)
    : m_format(other.m_format),
      m_sharpening(other.m_sharpening),
      m_demosaicing(other.m_demosaicing),
      m_factor(other.m_factor),
      m_threshold(other.m_threshold),
      m_matrix(other.m_matrix) {
    CheckFault("ConverterSettings::ConverterSettings");
    sim::LiveAdd("ConverterSettings", this);
}

ConverterSettings::~ConverterSettings() { sim::LiveRemove("ConverterSettings", this); }

ConverterSettings &ConverterSettings::operator=(ConverterSettings const &other) {
    m_format = other.m_format;
    m_sharpening = other.m_sharpening;
    m_demosaicing = other.m_demosaicing;
    m_factor = other.m_factor;
    m_threshold = other.m_threshold;
    m_matrix = other.m_matrix;
    return *this;
}

ConverterSettings &ConverterSettings::SetDebayerFormat(PelkString const &format) {
    CheckFault("ConverterSettings::SetDebayerFormat");
    // The format is looked up before it is stored, so an unknown name leaves the previous format
    // in place.
    if (!sim::FindPixelFormat(format.str()))
        throw InvalidArgumentException(("unknown pixel format '" + format.str() + "'").c_str());
    m_format = format;
    return *this;
}

PelkString ConverterSettings::GetDebayerFormat() const {
    CheckFault("ConverterSettings::GetDebayerFormat");
    return m_format;
}

ConverterSettings &ConverterSettings::SetSharpeningMode(Sharpening mode) {
    CheckFault("ConverterSettings::SetSharpeningMode");
    int const v = static_cast<int>(mode);
    // The range test relies on Off being the lowest mode and ActiveNoiseReduction the highest. A
    // mode added outside those two would be rejected until this line changes.
    if (v < Off || v > ActiveNoiseReduction)
        throw InvalidArgumentException("unknown sharpening mode");
    m_sharpening = mode;
    return *this;
}

ConverterSettings::Sharpening ConverterSettings::GetSharpeningMode() const {
    CheckFault("ConverterSettings::GetSharpeningMode");
    return m_sharpening;
}

ConverterSettings &ConverterSettings::SetDemosaicingMethod(Demosaicing method) {
    CheckFault("ConverterSettings::SetDemosaicingMethod");
    int const v = static_cast<int>(method);
    // As with sharpening, the first and last enumerators bound the accepted values, so their order
    // in the enumeration matters.
    if (v < Bilinear3x3 || v > NearestNeighbor)
        throw InvalidArgumentException("unknown demosaicing method");
    m_demosaicing = method;
    return *this;
}

ConverterSettings::Demosaicing ConverterSettings::GetDemosaicingMethod() const {
    CheckFault("ConverterSettings::GetDemosaicingMethod");
    return m_demosaicing;
}

ConverterSettings &ConverterSettings::SetSharpeningFactor(unsigned int factor) {
    CheckFault("ConverterSettings::SetSharpeningFactor");
    m_factor = factor;
    return *this;
}

unsigned int ConverterSettings::GetSharpeningFactor() const {
    CheckFault("ConverterSettings::GetSharpeningFactor");
    return m_factor;
}

ConverterSettings &ConverterSettings::SetSharpeningSensitivityThreshold(unsigned int threshold) {
    CheckFault("ConverterSettings::SetSharpeningSensitivityThreshold");
    m_threshold = threshold;
    return *this;
}

unsigned int ConverterSettings::GetSharpeningSensitivityThreshold() const {
    CheckFault("ConverterSettings::GetSharpeningSensitivityThreshold");
    return m_threshold;
}

ConverterSettings &ConverterSettings::SetColorTransformationMatrix(ColorMatrix const &matrix) {
    CheckFault("ConverterSettings::SetColorTransformationMatrix");
    m_matrix = matrix;
    return *this;
}

// Hands out the member itself, even from const settings, so a SetValue on the result changes these
// settings directly. The reference must not be used after the settings object is gone.
ColorMatrix &ConverterSettings::GetColorTransformationMatrix() const {
    CheckFault("ConverterSettings::GetColorTransformationMatrix");
    return m_matrix;
}

}  // namespace Pelkar
