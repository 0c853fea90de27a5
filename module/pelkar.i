// The _pelkar extension module: one file per area, in this order. The order
// fixes the order of the integer constants (constants are registered in the
// order their enumerations are declared) and puts the two module-level
// functions first and last in the method table. Do not reorder.
%module pelkar

// Frame: runtime options, conversions, exception translation.
%include "frame/frame.i"

// The module's own iterator classes open the method table (no constants).
%include "features/iterators.i"

// Constants 1-3: ColorMatrix::Gain, ConverterSettings::Sharpening, ::Demosaicing.
%include "camera/conversion.i"
// Generic feature classes (no constants).
%include "features/features.i"
// Constants 4: the 155 enumerations and their C<Name> classes.
%include "enumerations/enumerations.i"
// Constants 5: PelkImageCompression (with Image).
%include "camera/images.i"
// Constants 6: PelkTraceSeverity (with the trace class).
%include "frame/trace.i"

// No further enumeration may be declared below this line.
%include "frame/exceptions.i"
%include "frame/callbacks.i"
%include "camera/features.i"
%include "camera/events.i"
%include "camera/discovery.i"
%include "camera/CamBase.i"
%include "featureaccess/featureaccess.i"

// Last entry of the method table.
%include "frame/builtin.i"
