// Event tracing types, constants and operations for POSIX, laid out as on
// 64-bit Windows: the facility writes and reads these structures byte for byte,
// and the layouts are pinned in platform/layout_checks.h.
#pragma once

#include "platform/posix/win_types.h"

#ifndef KSV_PLATFORM_API
#define KSV_PLATFORM_API __attribute__((visibility("default")))
#endif

// A plain 64-bit number, not a pointer. Sessions, registrations and opened traces below all use
// this one type, so the compiler does not notice when a handle of one kind is passed for another.
typedef ULONG64 TRACEHANDLE;
typedef TRACEHANDLE* PTRACEHANDLE;

// All 64 bits set: -1 goes through the pointer type and back to an unsigned number. A test against
// zero does not catch it.
#define INVALID_PROCESSTRACE_HANDLE ((TRACEHANDLE)INVALID_HANDLE_VALUE)

#define KERNEL_LOGGER_NAMEW u"NT Kernel Logger"

#define WNODE_FLAG_TRACED_GUID 0x00020000u
#define EVENT_TRACE_FILE_MODE_NONE 0x00000000u
#define EVENT_TRACE_FILE_MODE_SEQUENTIAL 0x00000001u
#define EVENT_TRACE_FILE_MODE_CIRCULAR 0x00000002u
// Consecutive codes, one per call of ControlTraceW. Unlike the mode and flag bits they cannot be
// combined: STOP | UPDATE is 1 | 2 = 3, which is FLUSH.
#define EVENT_TRACE_CONTROL_QUERY 0
#define EVENT_TRACE_CONTROL_STOP 1
#define EVENT_TRACE_CONTROL_UPDATE 2
#define EVENT_TRACE_CONTROL_FLUSH 3
#define EVENT_TRACE_TYPE_INFO 0x00

// Bits for ProcessTraceMode, which shares its storage with LogFileMode in EVENT_TRACE_LOGFILEW.
// The EVENT_RECORD bit tells which member of the callback union there is meant.
#define PROCESS_TRACE_MODE_REAL_TIME 0x00000100u
#define PROCESS_TRACE_MODE_RAW_TIMESTAMP 0x00001000u
#define PROCESS_TRACE_MODE_EVENT_RECORD 0x10000000u

#define ERROR_INVALID_FLAG_NUMBER 186L
#define ERROR_CTX_CLOSE_PENDING 7007L

#define EVENT_TRACE_FLAG_PROCESS 0x00000001u
#define EVENT_TRACE_FLAG_THREAD 0x00000002u
#define EVENT_TRACE_FLAG_IMAGE_LOAD 0x00000004u
#define EVENT_TRACE_FLAG_DISK_IO 0x00000100u
#define EVENT_TRACE_FLAG_DISK_FILE_IO 0x00000200u
#define EVENT_TRACE_FLAG_CSWITCH 0x00000010u
#define EVENT_TRACE_FLAG_DPC 0x00000020u
#define EVENT_TRACE_FLAG_INTERRUPT 0x00000040u
#define EVENT_TRACE_FLAG_EXTENSION 0x80000000u

typedef enum {
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9
} WMIDPREQUESTCODE;

// 48 bytes: the two unions take 8 bytes each at offsets 8 and 16, Guid follows at 24. CountLost
// fills only half of its union, so writing it leaves the other four bytes as they were.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    union {
        ULONG64 HistoricalContext;
        struct {
            ULONG Version;
            ULONG Linkage;
        };
    };
    union {
        ULONG CountLost;
        HANDLE KernelHandle;
        LARGE_INTEGER TimeStamp;
    };
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;

// 120 bytes without padding. The node header ends at 48 and fourteen 4-byte fields bring
// LoggerThreadId to 104, a multiple of 8; one field more or less would shift what follows or open
// a gap.
typedef struct _EVENT_TRACE_PROPERTIES {
    WNODE_HEADER Wnode;
    ULONG BufferSize;
    ULONG MinimumBuffers;
    ULONG MaximumBuffers;
    ULONG MaximumFileSize;
    ULONG LogFileMode;
    ULONG FlushTimer;
    ULONG EnableFlags;
    union {
        LONG AgeLimit;
        LONG FlushThreshold;
    };
    ULONG NumberOfBuffers;
    ULONG FreeBuffers;
    ULONG EventsLost;
    ULONG BuffersWritten;
    ULONG LogBuffersLost;
    ULONG RealTimeBuffersLost;
    HANDLE LoggerThreadId;
    // Both offsets count bytes from the start of this structure. The names therefore lie in the
    // same allocation, and Wnode.BufferSize has to cover them too.
    ULONG LogFileNameOffset;
    ULONG LoggerNameOffset;
} EVENT_TRACE_PROPERTIES, *PEVENT_TRACE_PROPERTIES;

typedef struct _EVENT_TRACE_HEADER {
    USHORT Size;
    union {
        USHORT FieldTypeFlags;
        struct {
            UCHAR HeaderType;
            UCHAR MarkerFlags;
        };
    };
    union {
        ULONG Version;
        // This struct has a name because an unnamed one would put a second Version into the same
        // scope. On a little-endian machine Type 1, Level 2 and Version 3 read as 0x00030201
        // through the ULONG.
        struct {
            UCHAR Type;
            UCHAR Level;
            USHORT Version;
        } Class;
    };
    ULONG ThreadId;
    ULONG ProcessId;
    LARGE_INTEGER TimeStamp;
    // GuidPtr covers only the first 8 of these 16 bytes. It is an integer, so an address has to be
    // cast to fit it.
    union {
        GUID Guid;
        ULONGLONG GuidPtr;
    };
    // Three views of the same 8 bytes: setting ClientContext and Flags overwrites both times, so a
    // header carries one meaning at a time.
    union {
        struct {
            ULONG KernelTime;
            ULONG UserTime;
        };
        ULONG64 ProcessorTime;
        struct {
            ULONG ClientContext;
            ULONG Flags;
        };
    };
} EVENT_TRACE_HEADER, *PEVENT_TRACE_HEADER;

// Four bytes, the size of the ClientContext it overlays in EVENT_TRACE. ProcessorIndex spans the
// two bytes before it: index 300 (0x012C) shows up little-endian as ProcessorNumber 44 and
// Alignment 1.
typedef struct _ETW_BUFFER_CONTEXT {
    union {
        struct {
            UCHAR ProcessorNumber;
            UCHAR Alignment;
        };
        USHORT ProcessorIndex;
    };
    USHORT LoggerId;
} ETW_BUFFER_CONTEXT;

typedef struct _EVENT_TRACE {
    EVENT_TRACE_HEADER Header;
    ULONG InstanceId;
    ULONG ParentInstanceId;
    GUID ParentGuid;
    PVOID MofData;
    ULONG MofLength;
    union {
        ULONG ClientContext;
        ETW_BUFFER_CONTEXT BufferContext;
    };
} EVENT_TRACE, *PEVENT_TRACE;

// 172 bytes, which depends on WCHAR being 2 bytes wide: each name takes 64. With a 4-byte
// character type each would take 128.
typedef struct _TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
} TIME_ZONE_INFORMATION;

// 280 bytes. TimeZone starts at 72 and ends at 244, so the compiler adds 4 bytes of padding to put
// BootTime at 248. Code that reads the header by offset must count them.
typedef struct _TRACE_LOGFILE_HEADER {
    ULONG BufferSize;
    union {
        ULONG Version;
        struct {
            UCHAR MajorVersion;
            UCHAR MinorVersion;
            UCHAR SubVersion;
            UCHAR SubMinorVersion;
        } VersionDetail;
    };
    ULONG ProviderVersion;
    ULONG NumberOfProcessors;
    LARGE_INTEGER EndTime;
    ULONG TimerResolution;
    ULONG MaximumFileSize;
    ULONG LogFileMode;
    ULONG BuffersWritten;
    union {
        GUID LogInstanceGuid;
        struct {
            ULONG StartBuffers;
            ULONG PointerSize;
            ULONG EventsLost;
            ULONG CpuSpeedInMHz;
        };
    };
    LPWSTR LoggerName;
    LPWSTR LogFileName;
    TIME_ZONE_INFORMATION TimeZone;
    LARGE_INTEGER BootTime;
    LARGE_INTEGER PerfFreq;
    LARGE_INTEGER StartTime;
    ULONG ReservedFlags;
    ULONG BuffersLost;
} TRACE_LOGFILE_HEADER, *PTRACE_LOGFILE_HEADER;

// Declared ahead because the buffer callback takes a pointer to the structure, and the structure
// in turn holds that callback.
struct _EVENT_TRACE_LOGFILEW;
typedef ULONG(WINAPI* PEVENT_TRACE_BUFFER_CALLBACKW)(struct _EVENT_TRACE_LOGFILEW* Logfile);
typedef VOID(WINAPI* PEVENT_CALLBACK)(PEVENT_TRACE pEvent);
typedef VOID(WINAPI* PEVENT_RECORD_CALLBACK)(void* EventRecord);

// 448 bytes, with CurrentEvent (88) at 32 and LogfileHeader (280) at 120. Padding follows
// EventsLost and IsKernelTrace, since an 8-byte pointer comes next in both places.
typedef struct _EVENT_TRACE_LOGFILEW {
    LPWSTR LogFileName;
    LPWSTR LoggerName;
    LONGLONG CurrentTime;
    ULONG BuffersRead;
    union {
        ULONG LogFileMode;
        ULONG ProcessTraceMode;
    };
    EVENT_TRACE CurrentEvent;
    TRACE_LOGFILE_HEADER LogfileHeader;
    PEVENT_TRACE_BUFFER_CALLBACKW BufferCallback;
    ULONG BufferSize;
    ULONG Filled;
    ULONG EventsLost;
    // One slot for two function types. Calling through the member that was not set hands the
    // function a structure it does not expect.
    union {
        PEVENT_CALLBACK EventCallback;
        PEVENT_RECORD_CALLBACK EventRecordCallback;
    };
    ULONG IsKernelTrace;
    PVOID Context;
} EVENT_TRACE_LOGFILEW, *PEVENT_TRACE_LOGFILEW;

typedef struct _TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;
} TRACE_GUID_REGISTRATION, *PTRACE_GUID_REGISTRATION;

typedef ULONG(WINAPI* WMIDPREQUEST)(WMIDPREQUESTCODE RequestCode, PVOID RequestContext,
                                     ULONG* BufferSize, PVOID Buffer);

// Controller.
KSV_PLATFORM_API ULONG WINAPI StartTraceW(PTRACEHANDLE TraceHandle, LPCWSTR InstanceName,
                                          PEVENT_TRACE_PROPERTIES Properties);
KSV_PLATFORM_API ULONG WINAPI ControlTraceW(TRACEHANDLE TraceHandle, LPCWSTR InstanceName,
                                            PEVENT_TRACE_PROPERTIES Properties, ULONG ControlCode);
KSV_PLATFORM_API ULONG WINAPI EnableTrace(ULONG Enable, ULONG EnableFlag, ULONG EnableLevel,
                                          LPCGUID ControlGuid, TRACEHANDLE TraceHandle);
// Provider.
KSV_PLATFORM_API ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext,
                                                  LPCGUID ControlGuid, ULONG GuidCount,
                                                  PTRACE_GUID_REGISTRATION TraceGuidReg,
                                                  LPCWSTR MofImagePath, LPCWSTR MofResourceName,
                                                  PTRACEHANDLE RegistrationHandle);
KSV_PLATFORM_API ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);
KSV_PLATFORM_API TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID Buffer);
KSV_PLATFORM_API UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE TraceHandle);
KSV_PLATFORM_API ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE TraceHandle);
// No length is passed: the Size field at the front of the header states it, and as a USHORT it
// cannot exceed 65535 bytes.
KSV_PLATFORM_API ULONG WINAPI TraceEvent(TRACEHANDLE TraceHandle, PEVENT_TRACE_HEADER EventTrace);
// Consumer.
KSV_PLATFORM_API TRACEHANDLE WINAPI OpenTraceW(PEVENT_TRACE_LOGFILEW Logfile);
KSV_PLATFORM_API ULONG WINAPI ProcessTrace(PTRACEHANDLE HandleArray, ULONG HandleCount,
                                           LPFILETIME StartTime, LPFILETIME EndTime);
KSV_PLATFORM_API ULONG WINAPI CloseTrace(TRACEHANDLE TraceHandle);
