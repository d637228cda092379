// The message loop: filters see each message newest first and may consume
// it, idle handlers run while the queue is empty and want more, and the
// loop ends with the quit message's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/message_loop.h"

namespace {

// The message numbers start at WM_APP so the filters and the window procedure can skip every
// system message and record only these two. The log shows them as offsets 1 and 2.
constexpr UINT kConsumed = WM_APP + 1;
constexpr UINT kPassed = WM_APP + 2;

// All filters, idle handlers and the window procedure append to this one log. The fixture clears
// it before each test, so each expectation compares the whole sequence of events.
std::vector<std::wstring> events;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only messages that reach dispatch are recorded here, so a message a filter consumed never
    // appears as "dispatched".
    if (message >= WM_APP) events.push_back(L"dispatched " + std::to_wstring(message - WM_APP));
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateRecordingWindow()
{
    static const wchar_t name[] = L"KorvaneLoopTestWindow";
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    RegisterClassW(&windowClass);
    // An HWND_MESSAGE parent gives a message-only window that receives posted messages without
    // being shown. RegisterClassW fails once the class already exists, but the window is still
    // created from the class registered earlier.
    return CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
}

class RecordingFilter : public CMessageFilter {
public:
    RecordingFilter(const wchar_t* name, UINT consumes) : m_name(name), m_consumes(consumes) {}
    BOOL PreTranslateMessage(MSG* message) override
    {
        if (message->message < WM_APP) return FALSE;
        events.push_back(m_name + L" saw " + std::to_wstring(message->message - WM_APP));
        // This optional hook runs after the message is recorded, so a test can change the loop
        // from inside a filter call.
        if (m_onCall) m_onCall();
        // The filter consumes only the one message number it was built with. A filter built with 0
        // never matches a WM_APP message, so it passes everything.
        return message->message == m_consumes;
    }
    std::function<void()> m_onCall;

private:
    std::wstring m_name;
    UINT m_consumes;
};

// Wants more idle time until its last call, which ends the loop.
class QuittingIdleHandler : public CIdleHandler {
public:
    explicit QuittingIdleHandler(int calls) : m_callsLeft(calls) {}
    BOOL OnIdle() override
    {
        events.push_back(L"idle");
        // With calls = 3 this returns TRUE twice and then, on the third call, posts the quit with
        // code 7. That code becomes Run's result, and the log gets three "idle" entries.
        if (--m_callsLeft > 0) return TRUE;
        PostQuitMessage(7);
        return FALSE;
    }

private:
    int m_callsLeft;
};

}  // namespace

class MessageLoopTest : public testing::Test {
protected:
    MessageLoopTest() { events.clear(); }
    ~MessageLoopTest() override { DestroyWindow(window); }

    HWND window = CreateRecordingWindow();
    CMessageLoop loop;
};

TEST_F(MessageLoopTest, FiltersSeeMessagesNewestFirstAndConsumedOnesAreNotDispatched)
{
    RecordingFilter older(L"older", 0);
    RecordingFilter newer(L"newer", kConsumed);
    QuittingIdleHandler idle(1);
    loop.AddMessageFilter(&older);
    loop.AddMessageFilter(&newer);
    loop.AddIdleHandler(&idle);
    PostMessageW(window, kConsumed, 0, 0);
    PostMessageW(window, kPassed, 0, 0);

    // Trace: newer sees 1 and consumes it, so older never sees it and it is not dispatched.
    // Message 2 passes newer, then older, and is dispatched. The queue is then empty, and the idle
    // handler ends the loop.
    EXPECT_EQ(loop.Run(), 7);
    const std::vector<std::wstring> expected = {L"newer saw 1", L"newer saw 2", L"older saw 2", L"dispatched 2",
                                                L"idle"};
    EXPECT_EQ(events, expected);
}

TEST_F(MessageLoopTest, IdleHandlersRunWhileTheQueueIsEmptyAndTheyWantMore)
{
    QuittingIdleHandler idle(3);
    loop.AddIdleHandler(&idle);
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"idle", L"idle", L"idle"}));
}

// A window destroyed while a filter runs unregisters its own filter; the
// loop must not call it after that.
TEST_F(MessageLoopTest, AFilterRemovedMeanwhileIsNotCalled)
{
    RecordingFilter older(L"older", 0);
    RecordingFilter newer(L"newer", 0);
    QuittingIdleHandler idle(1);
    // newer removes older during its own call, so the expected log has no "older saw 2" even
    // though older was registered when the message arrived.
    newer.m_onCall = [&] { loop.RemoveMessageFilter(&older); };
    loop.AddMessageFilter(&older);
    loop.AddMessageFilter(&newer);
    loop.AddIdleHandler(&idle);
    PostMessageW(window, kPassed, 0, 0);

    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(events, (std::vector<std::wstring>{L"newer saw 2", L"dispatched 2", L"idle"}));
}
