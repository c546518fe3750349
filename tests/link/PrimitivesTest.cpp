// The thread, lock and list primitives at their edges.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "STList.h"
#include "STLock.h"
#include "STThread.h"
#include "ScriptedPort.h"

namespace vexlo {
namespace {

using test::WaitFor;

// A thread body that ignores m_run until the test lets it go, so Stop can time out.
class HeldThread : public STThread {
public:
    // Run ignores m_run, so release has to be set before the unlimited Stop, or the wait would
    // never end. Stopping here, and not in the base class, keeps the atomics alive until Run has
    // returned.
    ~HeldThread() override {
        release = true;
        Stop(kWaitForever);
    }
    void Run() override {
        ++runs;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Makes the protected flag readable, so a test can tell a thread that was asked to end from
    // one that has ended.
    bool RunFlag() const { return m_run; }

    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
};

// A thread body that loops on m_run, as the connection worker does.
class LoopingThread : public STThread {
public:
    // The thread is stopped before the members that Run uses are destroyed.
    ~LoopingThread() override { Stop(kWaitForever); }
    void Run() override {
        ++runs;
        while (m_run) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (endItself) {
                m_run = false;
            }
        }
        // Set after the loop, so it shows that Run reached its end and was not merely asked to.
        finished = true;
    }
    std::atomic<int> runs{0};
    std::atomic<bool> endItself{false};
    std::atomic<bool> finished{false};
};

TEST(STThreadTest, StopWithoutStartReturnsTrueAtOnce) {
    LoopingThread thread;
    EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.runs, 0);
}

TEST(STThreadTest, StartWhileRunningMakesNoSecondThread) {
    HeldThread thread;
    ASSERT_TRUE(thread.Start());
    // Waiting for the body to begin makes sure that the second Start meets a running thread.
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 1; }));
    EXPECT_TRUE(thread.Start());
    thread.release = true;
    EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
    // Read after Stop has waited for the thread, when the counter can no longer change through it.
    EXPECT_EQ(thread.runs, 1);
}

TEST(STThreadTest, StopTimingOutLeavesTheThreadToEndOnItsOwn) {
    HeldThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitFor([&] { return thread.runs == 1; }));

    // A limit of 0 does not wait for the held body: Stop clears the run flag, returns false and
    // leaves the thread running.
    EXPECT_FALSE(thread.Stop(0));
    // Stopping: asked to end, not ended.
    EXPECT_FALSE(thread.RunFlag());
    EXPECT_TRUE(thread.IsRunning());
    // Meanwhile Start reports the running thread and makes no other.
    EXPECT_TRUE(thread.Start());

    thread.release = true;
    EXPECT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    // The thread has ended by now, so even a limit of 0 is enough for success.
    EXPECT_TRUE(thread.Stop(0));
    EXPECT_EQ(thread.runs, 1);

    // The ended thread has been joined; a new one starts.
    thread.release = false;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(WaitFor([&] { return thread.runs == 2; }));
    thread.release = true;
    EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
}

TEST(STThreadTest, StopWithoutLimitWaitsForTheEnd) {
    LoopingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
    EXPECT_FALSE(thread.IsRunning());
    // This holds even if Stop comes before Run first tests m_run: the loop is then skipped, but
    // the flag after it is still set.
    EXPECT_TRUE(thread.finished);
}

// Stop may arrive before the new thread has begun. If the thread's start set m_run again after
// Stop had cleared it, the loop would not end and Stop would hang; twenty rounds give that order
// of events a chance to occur.
TEST(STThreadTest, StopRightAfterStartEndsTheNewThread) {
    for (int i = 0; i < 20; ++i) {
        LoopingThread thread;
        ASSERT_TRUE(thread.Start());
        EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
        EXPECT_FALSE(thread.IsRunning());
    }
}

TEST(STThreadTest, ThreadThatEndsItselfIsIdleAndCanStartAgain) {
    LoopingThread thread;
    thread.endItself = true;
    ASSERT_TRUE(thread.Start());
    // No Stop is called here: the thread has to count as idle once its body returns, and the next
    // Start must work from that state.
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_TRUE(thread.finished);

    // Both flags are reset for the second round: endItself would end the loop without Stop, and
    // finished would still be true from the first.
    thread.endItself = false;
    thread.finished = false;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(WaitFor([&] { return thread.runs == 2; }));
    EXPECT_TRUE(thread.Stop(STThread::kWaitForever));
    EXPECT_TRUE(thread.finished);
}

TEST(STLockTest, RecursiveAndHeldUntilReleasedAsOftenAsTaken) {
    STLock lock;
    ASSERT_TRUE(lock.Lock());
    ASSERT_TRUE(lock.Lock());
    // Taken twice and released once, the lock still belongs to this thread.
    lock.Unlock();

    std::atomic<bool> entered{false};
    std::thread other([&] {
        if (lock.Lock()) {
            entered = true;
            lock.Unlock();
        }
    });
    // Still held once: the other thread must not get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    lock.Unlock();
    // Joining first makes sure the other thread has had its turn before entered is read.
    other.join();
    EXPECT_TRUE(entered);
}

// ---- STList ----

class ListTest : public ::testing::Test {
protected:
    // The list itself remembers the position of the walk, as GetNext takes no argument, so the
    // lock is held from the first item to the last. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    std::vector<int*> Contents(STList<int>& list) {
        std::vector<int*> items;
        EXPECT_TRUE(list.Lock());
        for (int* item = list.GetFirst(); item != nullptr; item = list.GetNext()) {
            items.push_back(item);
        }
        list.Unlock();
        return items;
    }
    int a = 1, b = 2, c = 3, d = 4;
};

// Items are compared by address. Remove takes out one entry per call: from a, b, a it leaves b, a,
// and for an item that is not there it returns false and changes nothing.
TEST_F(ListTest, RemovalCases) {
    struct Case {
        const char* name;
        std::vector<int*> items;
        int* remove;
        bool removed;
        std::vector<int*> left;
    };
    const Case cases[] = {
        {"only item", {&a}, &a, true, {}},
        {"head of three", {&a, &b, &c}, &a, true, {&b, &c}},
        {"middle of three", {&a, &b, &c}, &b, true, {&a, &c}},
        {"tail of three", {&a, &b, &c}, &c, true, {&a, &b}},
        {"not in the list", {&a, &b}, &c, false, {&a, &b}},
        {"empty list", {}, &a, false, {}},
        {"twice: the one nearer the head", {&a, &b, &a}, &a, true, {&b, &a}},
    };
    // The loop variable hides the fixture's member c, which is why the item appended below is d.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        STList<int> list;
        for (int* item : c.items) {
            ASSERT_TRUE(list.Append(item));
        }
        EXPECT_EQ(list.Remove(c.remove), c.removed);
        EXPECT_EQ(list.GetCount(), static_cast<int32_t>(c.left.size()));
        EXPECT_EQ(Contents(list), c.left);
        // A new item must follow what is left: head and tail were kept right.
        ASSERT_TRUE(list.Append(&d));
        // After the tail of a, b, c is removed, the list must read a, b, d; a tail still pointing
        // at the removed entry would lose d.
        std::vector<int*> expected = c.left;
        expected.push_back(&d);
        EXPECT_EQ(Contents(list), expected);
        EXPECT_EQ(list.GetCount(), static_cast<int32_t>(expected.size()));
    }
}

// Stepping past the end keeps returning null, both on an empty list and after the last item, and
// does not start over.
TEST_F(ListTest, IterationEnds) {
    STList<int> list;
    ASSERT_TRUE(list.Lock());
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    list.Unlock();

    list.Append(&a);
    EXPECT_EQ(list.GetCount(), 1);
    ASSERT_TRUE(list.Lock());
    EXPECT_EQ(list.GetFirst(), &a);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    list.Unlock();
}

TEST_F(ListTest, TakingTheOldestUnderTheOuterLock) {
    STList<int> list;
    list.Append(&a);
    list.Append(&b);
    // Holding the lock from GetFirst to Remove keeps another thread from taking the same item in
    // between. It works only because the lock is recursive.
    ASSERT_TRUE(list.Lock());
    int* item = list.GetFirst();
    ASSERT_EQ(item, &a);
    EXPECT_TRUE(list.Remove(item));  // takes the lock again inside
    list.Unlock();
    EXPECT_EQ(Contents(list), std::vector<int*>{&b});
}

TEST_F(ListTest, RemoveAllAndDestructionLeaveTheItemsAlone) {
    struct Counted {
        explicit Counted(int& count) : count(count) {}
        ~Counted() { ++count; }
        int& count;
    };
    int destroyed = 0;
    // The counter is declared before both items, so it outlives them when their destructors raise
    // it at the end of the test.
    Counted first(destroyed), second(destroyed);
    {
        STList<Counted> list;
        list.Append(&first);
        list.Append(&second);
        ASSERT_TRUE(list.Lock());
        list.RemoveAll();
        list.Unlock();
        EXPECT_EQ(list.GetCount(), 0);
        // Leaves one item in the list, so that its destructor is tested on a list that is not
        // empty.
        list.Append(&first);
    }
    // Checked while both items are still in scope, so any destruction counted by now would have
    // come from the list.
    EXPECT_EQ(destroyed, 0);
}

}  // namespace
}  // namespace vexlo
