// Feature stacks: feature writes collected in order and written to a camera
// in one call (CamBase_WriteFeatureStack).
//
// FeatureStack_Add tries the value as int32_t, int64_t, double, string and
// bool, in that order (so True is the 32-bit case and 2**63 the double case);
// the prototypes are listed in the library's declaration order. Add, Clear
// and SetReplaceMode return a new proxy of the stack that owns nothing.
%{
#include "pelkar/FeatureStack.h"
%}

// What Add, Clear and SetReplaceMode return belongs to the stack (frame.i).
PELKAR_PINNED_SELF(Pelkar::FeatureStack)

namespace Pelkar {

class FeatureStack {
public:
    FeatureStack();
    FeatureStack(FeatureStack const &other);
    virtual ~FeatureStack();
    virtual FeatureStack &Add(PelkString const &name, int32_t value);
    virtual FeatureStack &Add(PelkString const &name, int64_t value);
    virtual FeatureStack &Add(PelkString const &name, double value);
    virtual FeatureStack &Add(PelkString const &name, bool value);
    virtual FeatureStack &Add(PelkString const &name, PelkString const &value);
    virtual FeatureStack &Add(PelkString const &name);
    virtual FeatureStack &Clear();
    virtual FeatureStack &SetReplaceMode(bool replace);
    %extend {
        FeatureStack &SetReplaceMode() { return $self->SetReplaceMode(true); }
    }
};

}  // namespace Pelkar
