/*
 * Starts a thread at construction that sleeps until the deadline or until the destructor disarms
 * it. If the deadline comes first, the thread prints the test's name and last step to stderr and
 * aborts the process. One mutex guards both the step and the disarm flag.
 */
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

Watchdog::Watchdog(std::chrono::seconds deadline)
{
    // The name is taken now: when the deadline passes, the test's own thread is stuck.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + '.' + test->name() : "The test";
    mThread = std::thread([this, deadline, name] {
        std::unique_lock lock(mMutex);
        // The predicate also catches a disarm made before this thread began to wait.
        if (mDisarmed.wait_for(lock, deadline, [this] { return mDone; }))
            return;
        const std::string step = mStep.empty() ? std::string() : " (at: " + mStep + ")";
        std::fprintf(stderr, "%s%s did not finish within %lld s (a deadlock?); stopping.\n", name.c_str(),
                     step.c_str(), static_cast<long long>(deadline.count()));
        std::fflush(stderr);
        std::abort();
    });
}

void Watchdog::Doing(const std::string& step)
{
    std::lock_guard lock(mMutex);
    mStep = step;
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mMutex);
        mDone = true;
    }
    mDisarmed.notify_one();
    mThread.join();
}
