#pragma once
// Objects that the module made, with the pointer object that owns each:
// delete_<Class> destroys only such objects, and each once. And the
// reference that keeps a pointer object found by a lookup of `this` alive
// while it is used (HeldThis).
//
// Included into the wrapper's translation unit (frame/lifetime.i) after
// SWIG's runtime: it uses SWIG's pointer objects and their lookup.
//
// Who may touch what: the owned objects only threads holding the
// interpreter lock; dying_object only its thread.
//
// What it waits for: nothing.
//
// What never happens: an object destroyed twice through the module, or by
// a borrowed proxy while its owner holds it; an object destroyed by the
// module once the exit left library threads inside Python
// (exit_left_threads, interpreter_end.h).

#include "runtime/interpreter_end.h"
#include "runtime/pointer_map.h"

namespace pelkar_frame {

// Objects the module itself made (constructors, owned copies, exception
// copies), each with the pointer object made to own it (null once that
// pointer object is gone). delete_<Class> destroys only such objects, and
// each once: a borrowed proxy can never destroy an object that its owner
// still holds. Touched only with the interpreter lock held.
PointerMap<SwigPyObject *> &owned_objects() {
    static PointerMap<SwigPyObject *> *objects = new PointerMap<SwigPyObject *>();
    return *objects;
}

// `owner`: the owning pointer object just made for `object`.
void owned_add(void *object, PyObject *owner) {
    if (object) {
        try {
            owned_objects().set(object, (SwigPyObject *)owner);
        } catch (...) {
        }
    }
}

// A pointer object is being freed: if it is the recorded owner of its
// object, the object has no owner any more.
void pointer_gone(SwigPyObject *pointer) {
    if (!pointer->ptr)
        return;
    SwigPyObject **owner = owned_objects().find(pointer->ptr);
    if (owner && *owner == pointer)
        *owner = nullptr;
}

// The object whose owning pointer object is being destroyed on this thread
// (set around the call of its __swig_destroy__).
thread_local void *dying_object = nullptr;

void *dying_swap(void *object) {
    void *previous = dying_object;
    dying_object = object;
    return previous;
}

extern unsigned long close_epoch;

// Decides whether delete_<Class> may destroy `object`, which the matched
// pointer object held (`own`: its own flag before the conversion cleared
// it). Only an object that the module made and has not destroyed yet; and
// through a pointer object that does not own it only while no other
// pointer object owns it (a disowned object, or one whose owner is gone),
// or while its owning pointer object is being destroyed (not another
// pointer object that was made owning later and is being freed). The
// owning pointer object, when it is still there, then no longer points at
// the object. Returns the object, or null to destroy nothing.
void *delete_allowed(void *object, int own) {
    if (!object || pelkar_callbacks::exit_left_threads())
        return nullptr;
    SwigPyObject **entry = owned_objects().find(object);
    if (!entry)
        return nullptr;
    SwigPyObject *owner = *entry;
    // The owner is being freed: its count is 0 in SwigPyObject_dealloc.
    bool owner_dying = owner && Py_REFCNT(owner) == 0;
    if (!(own & SWIG_POINTER_OWN) && !(object == dying_object && owner_dying) && owner && owner->own)
        return nullptr;  // a borrowed proxy; the owner still holds the object
    owned_objects().erase(object);
    if (owner) {
        owner->ptr = 0;
        // An owner being freed gives its reference to the runtime's capsule
        // back in SwigPyObject_dealloc, once its destroy function has
        // returned.
        if (owner_dying)
            owner->own = 0;
        else
            SWIG_Python_SetOwn(owner, 0);
    }
    close_epoch++;
    return object;
}

// The reference that keeps the pointer object found by a lookup of `this`
// alive while it is used (SWIG_Python_GetSwigThisHeld); given back at the
// end of the scope, with the interpreter lock held.
struct HeldThis {
    PyObject *ref = nullptr;
    HeldThis() = default;
    HeldThis(HeldThis const &) = delete;
    HeldThis &operator=(HeldThis const &) = delete;
    ~HeldThis() { Py_XDECREF(ref); }
};

// After delete_<Class>: the pointer objects of `obj` that held `object` no
// longer point at it, so a later call through this proxy is refused instead
// of reaching a destroyed object.
void forget_pointer(PyObject *obj, void *object) {
    HeldThis held;
    for (SwigPyObject *sobj = SWIG_Python_GetSwigThisHeld(obj, &held.ref); sobj; sobj = (SwigPyObject *)sobj->next)
        if (sobj->ptr == object)
            sobj->ptr = 0;
}

}  // namespace pelkar_frame
