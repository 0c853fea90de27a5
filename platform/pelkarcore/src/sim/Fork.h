#pragma once
// The simulation in a child of fork(). Only the forking thread goes on in
// the child; every other thread of the parent is gone there, with whatever
// it held or waited for.
//
// - The process-wide locks that guard shared lists and counters (ForkLock)
//   are taken around the fork in rank order, so the child finds them free
//   and what they guard whole. A rank is lower than that of every lock
//   taken while it is held.
// - What belongs to the simulated cameras and to the callback thread is
//   made afresh in the child (ForkChild hooks, in order): the locks and the
//   condition variables of the devices, streams, event hubs and callback
//   slots, and the threads that ran there (producers, the callback thread)
//   are forgotten; a stream is stopped, the callback thread starts again
//   with its next task. The tasks and calls still on their way in the
//   parent are dropped.
//
// Library objects that the child inherited keep the memory they had; the
// threads and calls they waited for are not in the child, so they are left
// to the process's end there, never destroyed (the module sees to that).
#include <functional>
#include <mutex>

namespace Pelkar { namespace sim {

enum ForkRank {
    kForkRankHooks = 10,
    kForkRankCameraList = 20,
    kForkRankDevices = 30,
    kForkRankCores = 40,
    kForkRankSlotRegistry = 45,
    kForkRankFeatureDefaults = 60,
    kForkRankTrace = 65,
    kForkRankFaults = 70,
    kForkRankJournal = 80,
    kForkRankLive = 85,
};

enum ForkOrder {
    kForkOrderThreads = 10,   // the callback thread and the wait graph
    kForkOrderFaults = 20,    // the hold
    kForkOrderCores = 30,     // stream cores, their producers
    kForkOrderDevices = 40,   // devices, their features and event hubs
    kForkOrderSlots = 50,     // callback slots
};

// Registers a process-wide lock (it must live for the rest of the process).
void ForkLock(std::mutex &mutex, int rank);

// Registers a hook that runs in the child, after the locks are free.
void ForkChild(int order, std::function<void()> hook);

}}  // namespace Pelkar::sim
