// Providers: registration, enable and disable requests on the facility's
// thread, and the handle they carry.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "etw_test_support.h"

namespace {

using namespace etw_test;

const std::u16string SessionName = u"Kestov Etw Provider";
// {5d1c7a20-3e4b-4f60-8a71-92b3c4d5e6f7}
constexpr GUID ControlGuid = {0x5d1c7a20, 0x3e4b, 0x4f60, {0x8a, 0x71, 0x92, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};

// What a provider's control callback saw, one entry per request.
struct Request {
    ULONG Code;
    TRACEHANDLE Logger;
    ULONG Flags;
    UCHAR Level;
    std::thread::id Thread;
    // Stays ~0 when the callback did not try to write an event.
    ULONG EmitResult;
};

// The callback adds to Requests on another thread while the test reads them, so both sides take
// Mutex. EmitOnEnable is read without the lock and has to be set before the provider is
// registered.
struct Provider {
    std::mutex Mutex;
    std::vector<Request> Requests;
    bool EmitOnEnable = false;

    // Returns a copy, so a test can go through it without holding the lock while further requests
    // arrive.
    std::vector<Request> Seen()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Requests;
    }
};

ULONG WINAPI ControlCallback(WMIDPREQUESTCODE code, PVOID context, ULONG* size, PVOID buffer)
{
    // The context is the Provider whose address Register passed.
    auto* provider = static_cast<Provider*>(context);
    Request request{};
    request.Code = code;
    // The handle is taken from the request's buffer, and the flags and level are then asked of the
    // handle, so the order of these three lines matters.
    request.Logger = GetTraceLoggerHandle(buffer);
    request.Flags = GetTraceEnableFlags(request.Logger);
    request.Level = GetTraceEnableLevel(request.Logger);
    request.Thread = std::this_thread::get_id();
    request.EmitResult = ~0u;
    if (code == WMI_ENABLE_EVENTS && provider->EmitOnEnable) {
        // The event is written from inside the callback, before the lock is taken, and its result
        // is stored with the request.
        request.EmitResult = EmitNumber(request.Logger, 99);
    }
    *size = 0;
    std::lock_guard<std::mutex> lock(provider->Mutex);
    provider->Requests.push_back(request);
    return ERROR_SUCCESS;
}

class EtwProvider : public ::testing::Test {
protected:
    // Registers the provider for ControlGuid with one event class, TestEventGuid. RegHandle is
    // cleared first, so that a non-null value afterwards was set by this call. The caller's
    // Provider becomes the callback's context and must outlive the registration.
    ULONG Register(Provider& provider, TRACEHANDLE& handle)
    {
        Registration.Guid = &TestEventGuid;
        Registration.RegHandle = nullptr;
        return RegisterTraceGuidsW(ControlCallback, &provider, &ControlGuid, 1, &Registration, nullptr, nullptr,
                                   &handle);
    }
    TempDir Dir;
    TRACE_GUID_REGISTRATION Registration{};
};

// Follows one provider through registration, enable, an event, disable and stop, counting the
// callback's requests at each step. The counts need no waiting, because the control calls return
// after the callback has run.
TEST_F(EtwProvider, EnableAndDisableReachTheCallbackOnAFacilityThread)
{
    Provider provider;
    TRACEHANDLE registration = 0;
    ASSERT_EQ(Register(provider, registration), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_NE(registration, 0u);
    EXPECT_NE(Registration.RegHandle, nullptr);
    EXPECT_TRUE(provider.Seen().empty());  // no session holds it yet

    TraceSession session(SessionName, Dir / "provider.etl");
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // Enable with flags 0x30 and level 5; the callback must get both back through its logger
    // handle.
    ASSERT_EQ(EnableTrace(1, 0x30, 5, &ControlGuid, session.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    // EnableTrace returns after the callback ran.
    std::vector<Request> seen = provider.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Code, static_cast<ULONG>(WMI_ENABLE_EVENTS));
    EXPECT_NE(seen[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(seen[0].Flags, 0x30u);
    EXPECT_EQ(seen[0].Level, 5);
    // The logger handle writes into the enabling session.
    ASSERT_EQ(EmitNumber(seen[0].Logger, 7), static_cast<ULONG>(ERROR_SUCCESS));

    ASSERT_EQ(EnableTrace(0, 0, 0, &ControlGuid, session.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    seen = provider.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Code, static_cast<ULONG>(WMI_DISABLE_EVENTS));
    // Enable and disable have to arrive on one and the same thread, not just on any thread other
    // than the caller's.
    EXPECT_EQ(seen[1].Thread, seen[0].Thread);

    session.Stop();
    EXPECT_EQ(provider.Seen().size(), 2u);  // a disabled provider hears nothing at stop
    const std::vector<ReadEvent> events = ReadTraces({Dir / "provider.etl"}).Numbers();
    // The refused alternative would be silence or duplicates: only the event numbered 7 may be in
    // the file, and the file's own header event is not among the Numbers.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number(), 7u);
    EXPECT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_SUCCESS));
}

// With neither flags nor level the handle given to the callback equals the session's own. The test
// above, which sets both, only writes through its handle and does not compare it.
TEST_F(EtwProvider, LoggerHandleIsTheSessionsWhenEnabledWithoutFlags)
{
    Provider provider;
    TRACEHANDLE registration = 0;
    ASSERT_EQ(Register(provider, registration), static_cast<ULONG>(ERROR_SUCCESS));
    TraceSession session(SessionName, Dir / "plain.etl");
    ASSERT_EQ(EnableTrace(1, 0, 0, &ControlGuid, session.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(provider.Seen().size(), 1u);
    EXPECT_EQ(provider.Seen()[0].Logger, session.Handle);
    UnregisterTraceGuids(registration);
}

TEST_F(EtwProvider, EnableBeforeRegistrationIsDeliveredAtRegistration)
{
    TraceSession session(SessionName, Dir / "early.etl");
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // No provider is registered for ControlGuid yet, but the call succeeds and the request is kept
    // until one is.
    ASSERT_EQ(EnableTrace(1, 0, 0, &ControlGuid, session.Handle), static_cast<ULONG>(ERROR_SUCCESS));

    Provider provider;
    provider.EmitOnEnable = true;  // a provider that writes as soon as it is enabled
    TRACEHANDLE registration = 0;
    ASSERT_EQ(Register(provider, registration), static_cast<ULONG>(ERROR_SUCCESS));
    std::vector<Request> seen = provider.Seen();
    // The request is here as soon as registration returns, so the callback ran within
    // RegisterTraceGuidsW, though on another thread.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Code, static_cast<ULONG>(WMI_ENABLE_EVENTS));
    // The callback could write event 99 although the registering call had not returned yet. Had it
    // not tried, this would still be ~0.
    EXPECT_EQ(seen[0].EmitResult, static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_NE(seen[0].Thread, std::this_thread::get_id());

    // Stopping the session disables the provider before it returns.
    ASSERT_EQ(session.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    seen = provider.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Code, static_cast<ULONG>(WMI_DISABLE_EVENTS));
    EXPECT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_SUCCESS));
    const std::vector<ReadEvent> events = ReadTraces({Dir / "early.etl"}).Numbers();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number(), 99u);
}

TEST_F(EtwProvider, UnregisteredProviderIsNeverCalledAgain)
{
    Provider provider;
    TRACEHANDLE registration = 0;
    ASSERT_EQ(Register(provider, registration), static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_SUCCESS));
    // The handle is spent after the first call; a second use is refused in the same way as handle
    // 0.
    EXPECT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(UnregisterTraceGuids(0), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    TraceSession session(SessionName, Dir / "gone.etl");
    // Enabling still succeeds for a GUID whose provider has gone, so the empty list at the end
    // shows that neither this request nor the stop reached the old callback.
    ASSERT_EQ(EnableTrace(1, 0, 0, &ControlGuid, session.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    session.Stop();
    EXPECT_TRUE(provider.Seen().empty());
}

// Shared between the facility's thread, which sets it, and the test, which spins on it and reads
// it, hence atomic.
std::atomic<int> SlowCallbackState{0};  // 1 inside, 2 left

// Stays inside for 100 ms, long enough for the test to call UnregisterTraceGuids while the
// callback is still running.
ULONG WINAPI SlowCallback(WMIDPREQUESTCODE, PVOID, ULONG* size, PVOID)
{
    SlowCallbackState = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SlowCallbackState = 2;
    *size = 0;
    return ERROR_SUCCESS;
}

TEST_F(EtwProvider, UnregisterWaitsForARunningCallback)
{
    TRACEHANDLE registration = 0;
    Registration.Guid = &TestEventGuid;
    ASSERT_EQ(RegisterTraceGuidsW(SlowCallback, nullptr, &ControlGuid, 1, &Registration, nullptr, nullptr,
                                  &registration),
              static_cast<ULONG>(ERROR_SUCCESS));
    TraceSession session(SessionName, Dir / "slow.etl");
    SlowCallbackState = 0;
    // EnableTrace returns only after the callback ran, so it needs a thread of its own; called
    // from here it would leave no running callback to unregister.
    std::thread enabler([&] { EnableTrace(1, 0, 0, &ControlGuid, session.Handle); });
    // Once the state is no longer 0 the callback has been entered, and the unregistration below
    // meets it in its sleep.
    while (SlowCallbackState == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(UnregisterTraceGuids(registration), static_cast<ULONG>(ERROR_SUCCESS));
    // A return before the callback had left would show 1 here.
    EXPECT_EQ(SlowCallbackState, 2);
    // The thread uses `session` by reference, so it has to end before the session does.
    enabler.join();
}

// Nothing is registered for ControlGuid here, so the limit of one session holds for the GUID
// itself, with or without a provider behind it.
TEST_F(EtwProvider, ClassicProviderHasOneSessionAtATime)
{
    TraceSession first(SessionName, Dir / "one.etl");
    TraceSession second(u"Kestov Etw Provider Two", Dir / "two.etl");
    ASSERT_EQ(EnableTrace(1, 0, 0, &ControlGuid, first.Handle), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(EnableTrace(1, 0, 0, &ControlGuid, second.Handle), static_cast<ULONG>(ERROR_WMI_ALREADY_ENABLED));
    // Once the first session stops, the provider is free again.
    first.Stop();
    EXPECT_EQ(EnableTrace(1, 0, 0, &ControlGuid, second.Handle), static_cast<ULONG>(ERROR_SUCCESS));
}

TEST_F(EtwProvider, BadArgumentsAreRefused)
{
    Provider provider;
    TRACEHANDLE registration = 0;
    TRACE_GUID_REGISTRATION noGuid{};
    // The first three calls pass a count of 0 and no array, and each lacks one pointer: the
    // callback, the control GUID, the place for the handle. The next two ask for one event class,
    // first without an array, then with an entry whose Guid is null.
    EXPECT_EQ(RegisterTraceGuidsW(nullptr, &provider, &ControlGuid, 0, nullptr, nullptr, nullptr, &registration),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterTraceGuidsW(ControlCallback, &provider, nullptr, 0, nullptr, nullptr, nullptr, &registration),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterTraceGuidsW(ControlCallback, &provider, &ControlGuid, 0, nullptr, nullptr, nullptr, nullptr),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(
        RegisterTraceGuidsW(ControlCallback, &provider, &ControlGuid, 1, nullptr, nullptr, nullptr, &registration),
        static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(
        RegisterTraceGuidsW(ControlCallback, &provider, &ControlGuid, 1, &noGuid, nullptr, nullptr, &registration),
        static_cast<ULONG>(ERROR_INVALID_PARAMETER));

    TraceSession session(SessionName, Dir / "args.etl");
    EXPECT_EQ(EnableTrace(1, 0, 0, nullptr, session.Handle), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    // A value 64 above the live handle must not be taken for that session.
    EXPECT_EQ(EnableTrace(1, 0, 0, &ControlGuid, session.Handle + (1u << 6)), static_cast<ULONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(EnableTrace(1, 0, 0, &ControlGuid, 0), static_cast<ULONG>(ERROR_INVALID_HANDLE));

    // This function reports failure as a handle of all ones, with the reason in GetLastError. The
    // reason is read before the next call can replace it, and it tells a null buffer from a zeroed
    // header that holds no handle.
    EXPECT_EQ(GetTraceLoggerHandle(nullptr), static_cast<TRACEHANDLE>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WNODE_HEADER empty{};
    EXPECT_EQ(GetTraceLoggerHandle(&empty), static_cast<TRACEHANDLE>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // 0 is also a valid set of flags, so only the last error shows that the handle was refused.
    EXPECT_EQ(GetTraceEnableFlags(0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    EVENT_TRACE_HEADER header{};
    // One byte less than the 48-byte event header, with valid flags, so that the size alone is at
    // fault. Below, the size is right and the flags are missing, which gives a different error.
    header.Size = 47;
    header.Flags = WNODE_FLAG_TRACED_GUID;
    EXPECT_EQ(TraceEvent(session.Handle, &header), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    header.Size = 48;
    header.Flags = 0;
    EXPECT_EQ(TraceEvent(session.Handle, &header), static_cast<ULONG>(ERROR_INVALID_FLAG_NUMBER));
    EXPECT_EQ(TraceEvent(session.Handle, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

}  // namespace
