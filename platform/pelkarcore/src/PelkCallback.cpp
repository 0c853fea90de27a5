// Callback base classes.
#include "pelkar/PelkCallback.h"

#include "sim/Dispatch.h"
#include "sim/Journal.h"
#include "sim/Live.h"
#include "sim/Stream.h"

namespace Pelkar {

PelkImageCallback::PelkImageCallback() { sim::LiveAdd("PelkImageCallback", this); }
PelkImageCallback::PelkImageCallback(PelkImageCallback const &) { sim::LiveAdd("PelkImageCallback", this); }
PelkImageCallback::~PelkImageCallback() {
    // A callback that is still enabled somewhere is no longer called.
    sim::ForgetImageCallback(this);
    sim::LiveRemove("PelkImageCallback", this);
}
void PelkImageCallback::ImageCallback(Image const &) { sim::JournalAdd("PelkImageCallback::ImageCallback"); }

PelkEventCallback::PelkEventCallback() { sim::LiveAdd("PelkEventCallback", this); }
PelkEventCallback::PelkEventCallback(PelkEventCallback const &) { sim::LiveAdd("PelkEventCallback", this); }
PelkEventCallback::~PelkEventCallback() {
    // A callback that is still enabled somewhere (camera events, a camera's
    // or the camera list's plug-and-play events) is no longer called.
    sim::ForgetCallback<PelkEventCallback>(this);
    sim::LiveRemove("PelkEventCallback", this);
}
void PelkEventCallback::EventCallback(PelkEvent const &) { sim::JournalAdd("PelkEventCallback::EventCallback"); }

PelkTraceCallback::PelkTraceCallback() { sim::LiveAdd("PelkTraceCallback", this); }
PelkTraceCallback::PelkTraceCallback(PelkTraceCallback const &) { sim::LiveAdd("PelkTraceCallback", this); }
PelkTraceCallback::~PelkTraceCallback() {
    // Still enabled as the log callback: no longer called.
    sim::ForgetCallback<PelkTraceCallback>(this);
    sim::LiveRemove("PelkTraceCallback", this);
}
void PelkTraceCallback::LogCallback(PelkString const &message) {
    sim::JournalAdd("PelkTraceCallback::LogCallback(" + message.str() + ")");
}

}  // namespace Pelkar
