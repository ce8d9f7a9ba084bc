#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends the test process when the test that made it runs past its deadline. Tests that wait on
// worker threads would otherwise hang until the test runner gives up minutes later when a fault
// deadlocks them; this prints the test's name and aborts, so the fault fails by name. The
// deadline only guards against hangs: it leaves room for a sanitizer build on a busy machine.
// Disarmed when destroyed.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds deadline = std::chrono::seconds(120));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Names the step the test is at, told with the test's name if the deadline passes.
    void Doing(const std::string& step);

private:
    std::mutex mMutex;
    std::string mStep;
    std::condition_variable mDisarmed;
    bool mDone = false;
    std::thread mThread;
};
