// A second SWIG module for the tests: it shares the type table with _pelkar
// (descriptors of equal mangled name) and carries a few functions over the
// frame's conversions and overload dispatch.
%module pelkar_peer

%include "frame/frame.i"
%include "frame/exceptions.i"

%{
#include <string>
#include "pelkar/CamBase.h"
%}

namespace Pelkar {
class CamBase {
public:
    virtual bool IsConnected() const;
};
class Cam : public CamBase {
};
}

%newobject peer_new_cam;

%inline %{
// A camera made by this module (an owned proxy).
Pelkar::CamBase *peer_new_cam() { return new Pelkar::Cam(); }
// Accepts any camera proxy, whichever module made it.
bool peer_takes_cam(Pelkar::CamBase *camera) { return camera != 0; }
// Two cameras (one that may be null, one by reference) and a truth value,
// converted in that order.
bool peer_same_state(Pelkar::CamBase *first, Pelkar::CamBase const &second, bool flag) {
    return flag && (first ? first->IsConnected() : false) == second.IsConnected();
}

enum class PeerColor : int32_t { Red, Green };

bool echo_bool(bool v) { return v; }
int32_t echo_int32(int32_t v) { return v; }
int64_t echo_int64(int64_t v) { return v; }
uint32_t echo_uint32(uint32_t v) { return v; }
uint64_t echo_uint64(uint64_t v) { return v; }
size_t echo_size(size_t v) { return v; }
double echo_double(double v) { return v; }
int32_t echo_enum(PeerColor v) { return static_cast<int32_t>(v); }
Pelkar::PelkString echo_string(Pelkar::PelkString const &v) { return v; }
std::size_t string_length(Pelkar::PelkString const &v) { return v.length(); }

// One case per value kind; the result names the case that ran.
Pelkar::PelkString pick(Pelkar::PelkString const &name, int32_t v) { return Pelkar::PelkString(("int32_t:" + std::to_string(v)).c_str()); }
Pelkar::PelkString pick(Pelkar::PelkString const &name, int64_t v) { return Pelkar::PelkString(("int64_t:" + std::to_string(v)).c_str()); }
Pelkar::PelkString pick(Pelkar::PelkString const &name, double v) { return Pelkar::PelkString(("double:" + std::to_string(v)).c_str()); }
Pelkar::PelkString pick(Pelkar::PelkString const &name, Pelkar::PelkString const &v) { return Pelkar::PelkString(("string:" + v.str()).c_str()); }
Pelkar::PelkString pick(Pelkar::PelkString const &name, bool v) { return Pelkar::PelkString(v ? "bool:1" : "bool:0"); }
%}
