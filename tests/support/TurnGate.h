#pragma once

#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>

class ScriptedUIServices;

// Work that cannot finish until the event loop has turned: Pass() blocks its caller until the
// main thread has yielded a few times since the call. Work gated so proves that the main thread
// lets the loop turn while it waits, whatever the machine's speed: a wait that blocks instead
// hangs, and the test's Watchdog stops it with the test's name. Turns are counted from the
// services' yields, those of waits included, while the gate lives.
class TurnGate
{
public:
    explicit TurnGate(ScriptedUIServices& services, int turns = 3);
    ~TurnGate();
    TurnGate(const TurnGate&) = delete;
    TurnGate& operator=(const TurnGate&) = delete;

    void Pass();
    // Blocks until some work waits in Pass, for a test that must act while work is under way.
    void AwaitWaiting();

private:
    void Turned();

    ScriptedUIServices& mServices;
    std::function<void()> mPreviousOnYield;
    const int mTurns;
    std::mutex mMutex;
    std::condition_variable mChanged;
    long long mTurned = 0;
    int mWaiting = 0;
};

// Writes a page file in a picture format of the tests' own (a small white picture, 40 x 30)
// whose decoding passes the living TurnGate first; decoded at once while no gate lives.
QString WriteGatedPage(const QString& folder, const QString& name);
