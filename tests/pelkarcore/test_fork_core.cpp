// A child of fork() while the stand-in is busy on other threads: images,
// events and log lines delivered, objects made and destroyed (live-object
// counts, journal), cameras connected and the camera list read. The child
// makes a camera of its own on the camera the parent streams from, receives
// its callbacks and destroys everything it made, then exits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pelkar/CamBase.h"
#include "pelkar/CamInfo.h"
#include "pelkar/Image.h"
#include "pelkar/PelkCallback.h"
#include "pelkar/PelkEvent.h"
#include "pelkar/PelkTrace.h"

using namespace Pelkar;

extern "C" {
void pelkarsim_reset(void);
int pelkarsim_images_configure(char const *id, char const *format, uint64_t width, uint64_t height);
int pelkarsim_images_set_rate(char const *id, double fps);
// Counts per class name, read as a pair: Alive() subtracts the destroyed count from this one.
uint64_t pelkarsim_live_created(char const *cls);
uint64_t pelkarsim_live_destroyed(char const *cls);
}

namespace {

// The streamed camera. Parent and child both connect to it, while the second thread below uses
// kU3v.
char const kGev[] = "GEV:02:00:00:21:00:01";
char const kU3v[] = "U3V:21000002";

struct Images : PelkImageCallback {
    // Atomic because the callback adds to it on another thread while the test polls it.
    std::atomic<int> calls{0};
    void ImageCallback(Image const &) override { ++calls; }
};
struct Events : PelkEventCallback {
    std::atomic<int> calls{0};
    void EventCallback(PelkEvent const &) override { ++calls; }
};
struct Lines : PelkTraceCallback {
    std::atomic<int> calls{0};
    void LogCallback(PelkString const &) override { ++calls; }
};

// Runs the test before looking at the clock, so a condition that already holds returns true
// without a sleep. Otherwise it polls about every millisecond and gives up after 30 seconds.
template <class Test>
bool WaitUntil(Test test) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t Alive(char const *cls) { return pelkarsim_live_created(cls) - pelkarsim_live_destroyed(cls); }

// A camera streaming to image and event callbacks, with a log callback.
struct Streaming {
    // Members are destroyed in reverse order, so the trace and the callback objects go before the
    // camera. Reordering them changes what is still registered at that point.
    Cam cam;
    Images images;
    Events events;
    Lines lines;
    PelkTrace trace;

    Streaming() {
        cam.Connect(PelkString(kGev));
        cam.EnableImageCallback(images);
        cam.EnableEvent(PelkString("FrameStart"), 0);
        cam.EnableEventCallback(events, PelkString("FrameStart"));
        trace.EnableLogCallback(lines);
        // Started last, so the callbacks are in place before the first frame.
        cam.StartStreaming();
    }
    // The log line comes from a Warning() call by the user of this struct: the child logs "child",
    // the parent's first thread logs "parent".
    bool AllCalled() { return images.calls >= 3 && events.calls >= 3 && lines.calls >= 1; }
};

// The child's part; its result is the exit status (0: all went well).
int Child() {
    char const *kinds[] = {"Cam", "Image", "PelkTrace", "PelkImageCallback", "PelkEventCallback",
                           "PelkTraceCallback"};
    // The child inherits the parent's live objects, so the counts need not start at zero. The
    // baseline has the same index order as kinds, and the end compares against it.
    std::vector<uint64_t> before;
    for (char const *k : kinds)
        before.push_back(Alive(k));
    {
        // The inner block destroys s before the counts are read again.
        Streaming s;
        s.trace.Warning(PelkString("child"));
        // Status 2 means the callbacks did not arrive in time, status 3 below that some class has
        // more or fewer live objects than at the start.
        if (!WaitUntil([&] { return s.AllCalled(); }))
            return 2;
        CamInfoList &list = CamInfoList::Get();
        list.Refresh();
        for (uint64_t i = 0; i < list.size(); ++i)
            (void)list[i].GetModelName();
        s.cam.DisableImageCallback();
        s.cam.StopStreaming();
        s.trace.DisableLogCallback();
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (Alive(kinds[i]) != before[i])
            return 3;
    return 0;
}

TEST(Fork, ChildOfABusyProcess) {
    pelkarsim_reset();
    ASSERT_EQ(pelkarsim_images_configure(kGev, "Mono8", 16, 8), 0);
    // At 2000 frames a second the library's threads are likely to be in the middle of work at the
    // moment of a fork.
    ASSERT_EQ(pelkarsim_images_set_rate(kGev, 2000), 0);
    Streaming s;
    Cam &cam = s.cam;
    Images &images = s.images;
    PelkTrace &trace = s.trace;

    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Makes and destroys an Image and a PelkString in each round, so the live counts change
        // while forks happen.
        while (busy) {
            trace.Warning(PelkString("parent"));
            Image image;
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {
        while (busy) {
            Cam other;
            other.Connect(PelkString(kU3v));
            CamInfoList &list = CamInfoList::Get();
            list.Refresh();
            for (uint64_t i = 0; i < list.size(); ++i)
                (void)list[i].GetModelName();
            other.Disconnect();
        }
    });
    std::string failure;
    // Forking starts once the parent's callbacks are known to run. A failure is kept as text,
    // since a fatal assertion would return past joinable threads and end the process.
    if (!WaitUntil([&] { return s.AllCalled(); }))
        failure = "no callbacks in the parent";
    for (int i = 0; i < 40 && failure.empty(); ++i) {
        // The child has a copy of the calling thread alone, but memory, locks included, as the
        // other threads left it.
        pid_t pid = fork();
        if (pid < 0) {
            failure = "fork failed";
            break;
        }
        // The 120 seconds exceed the 30 of WaitUntil, so missing callbacks come back as status 2
        // and not as a signal.
        if (pid == 0) {
            alarm(120);  // a child that hangs ends by the signal, which fails the test
            _exit(Child());
        }
        int status = 0;
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first.
        if (waitpid(pid, &status, 0) != pid)
            failure = "waitpid failed";
        else if (!WIFEXITED(status))
            failure = "child " + std::to_string(i) + " ended by signal " + std::to_string(WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0)
            failure = "child " + std::to_string(i) + " ended with status " + std::to_string(WEXITSTATUS(status));
    }

    // Both threads use locals of this test and must be joined before it returns.
    busy = false;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failure, "");
    // The parent must still stream after the forks: with 500 images seen, the count has to reach
    // 504.
    int const seen = images.calls;
    EXPECT_TRUE(WaitUntil([&] { return images.calls > seen + 3; })) << "the parent's images stopped";
    cam.DisableImageCallback();
    cam.DisableEventCallback(PelkString("FrameStart"));
    trace.DisableLogCallback();
    cam.StopStreaming();
}

}  // namespace
