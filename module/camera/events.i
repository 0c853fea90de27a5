// Event values (PelkEvent): always received by Python as owned copies.
%{
#include "pelkar/PelkEvent.h"
%}

namespace Pelkar {

class PelkEvent {
public:
    PelkEvent();
    PelkEvent(PelkEvent const &other);
    virtual ~PelkEvent();
    virtual bool IsEmpty() const;
    virtual PelkString GetName() const;
    virtual uint64_t GetTimestamp() const;
    virtual uint64_t GetId() const;
    virtual PelkString GetCameraId() const;
};

}  // namespace Pelkar
