#pragma once
// A child of fork(): the module's bookkeeping made afresh.
//
// Included into the wrapper's translation unit (frame/lifetime.i) last of
// the runtime: it starts every other part's state afresh.
//
// Only the forking thread goes on in the child. The library threads the
// module counted, the calls it waits for, the thread that carries out
// destructions and whatever those threads held are not there; so the child
// starts its bookkeeping afresh (forked_child, which runs before Python's
// own after-fork work and touches no Python object):
// - no library thread is inside Python, except the forking thread itself
//   when a callback forked: the child's exit waits for nobody;
// - the module's locks and waits are made afresh;
// - the objects that the module made before the fork are forgotten: the
//   child never destroys them, never disables their callbacks and never
//   waits for their calls; their directors are never called there (no
//   record admits them). Their memory stays as it was until the child
//   ends. The regions go with them: the record number that a borrowed
//   pointer object of the parent carries names no entry any more.
// The old containers are left as they are, never freed: a thread of the
// parent may have been changing them when it forked.
//
// Who may touch what: forked_child runs on the child's only thread, before
// anything else of the child runs.
//
// What never happens: in a child of fork(), an object destroyed, or a call
// waited for, that the module knew of before the fork; a lock that another
// thread of the parent held at the fork, taken in the child.

#include <mutex>
#include <new>
#include <pthread.h>

#include "runtime/directors.h"
#include "runtime/interpreter_end.h"
#include "runtime/owned.h"
#include "runtime/places.h"
#include "runtime/pointer_map.h"
#include "runtime/regions.h"
#include "runtime/threads.h"

namespace pelkar_callbacks {

void forked_child() {
    KeptState &k = kept;
    library_threads_inside.store(k.library_thread && k.depth > 0 ? 1 : 0);

    new (&marks_mutex()) std::mutex();
    new (&calls_mutex()) std::mutex();
    new (&calls_done()) std::condition_variable();
    new (&director_records()) std::unordered_map<void const *, DirectorRecord>();
    new (&orphans()) Orphans();
    new (&released_weak()) std::vector<PyObject *>();
    weak_released.store(false);
    new (&reaper()) Reaper();
    new (&places()) Places();
    new (&callback_records()) CallbackRecords();
    new (&camera_records()) Shards<CameraRecord>();

    new (&pelkar_frame::pin_mutex()) std::mutex();
    new (&pelkar_frame::pin_signal()) std::condition_variable();
    new (&pelkar_frame::owned_objects()) pelkar_frame::PointerMap<SwigPyObject *>();
    new (&pelkar_frame::the_regions) pelkar_frame::Regions();
    pelkar_frame::close_epoch++;
}

// Once per process, whichever interpreter imports the module first.
void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forked_child); });
}

}  // namespace pelkar_callbacks
