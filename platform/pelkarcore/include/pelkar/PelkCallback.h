#pragma once
// Callback base classes. An application derives from one of them, overrides
// the callback and hands the object to the library (EnableImageCallback,
// EnableEventCallback, EnablePnPEventCallback, EnableLogCallback). The
// library calls the callback from threads of its own; it holds none of its
// locks while a callback runs, and the disable operations wait for a callback
// that is running, except for a call on the calling thread itself and a call
// whose thread is itself waiting in the library for the calling thread
// (directly or through other such waits): callbacks that disable each other
// do not deadlock.
// An exception that a callback throws is caught by the library thread and
// dropped; delivery goes on.
//
// A callback object that is destroyed while it is still enabled leaves the
// library by itself: its destructor takes it out of every place where it is
// enabled and waits for a call of it that runs on another thread (a call on
// the destroying thread itself, which destroys the object from inside its
// own callback, is not waited for). That happens in this base class's
// destructor, after a derived class's own part is gone: a derived class
// whose callback uses its own members disables the callback, or otherwise
// stops the library's calls, before its destructor ends.
#include "pelkar/PelkString.h"

namespace Pelkar {

class Image;
class PelkEvent;

class PelkImageCallback {
public:
    PelkImageCallback();
    PelkImageCallback(PelkImageCallback const &other);
    virtual ~PelkImageCallback();
    // The library's own implementation does nothing (it notes the call in
    // the simulation's journal).
    virtual void ImageCallback(Image const &image);
};

class PelkEventCallback {
public:
    PelkEventCallback();
    PelkEventCallback(PelkEventCallback const &other);
    virtual ~PelkEventCallback();
    // The library's own implementation does nothing (it notes the call in
    // the simulation's journal).
    virtual void EventCallback(PelkEvent const &event);
};

class PelkTraceCallback {
public:
    PelkTraceCallback();
    PelkTraceCallback(PelkTraceCallback const &other);
    virtual ~PelkTraceCallback();
    // The library's own implementation does nothing (it notes the call in
    // the simulation's journal).
    virtual void LogCallback(PelkString const &message);
};

}  // namespace Pelkar
