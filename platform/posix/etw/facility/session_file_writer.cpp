/*
 * Writes a session's buffers to its log file, either plain or gathered into compact file buffers.
 * PrepareSessionFile comes first, since whether it makes a coder decides the path
 * WriteSessionBuffer takes. Both paths end in WriteNext, which places and numbers the file buffers
 * and counts losses. FlushSessionFile writes out what the coder still holds.
 */
#include "platform/posix/etw/facility/session_file_writer.h"

#include "platform/posix/etw/logfile/compact_buffer_writer.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

void CountLost(SessionControl& control, uint32_t events)
{
    // Relaxed order is enough, as the counters publish no other data.
    control.LogBuffersLost.fetch_add(1, std::memory_order_relaxed);
    control.EventsLostInBuffers.fetch_add(events, std::memory_order_relaxed);
}

// Lays out (`finish`, given the sequence) and writes the next file buffer.
template <class Finish>
void WriteNext(SessionControl& control, const uint8_t* bytes, uint32_t capacity, uint32_t events, Finish finish)
{
    const SessionConfig& config = control.Config;
    const bool circular = config.LogFileMode == EVENT_TRACE_FILE_MODE_CIRCULAR;
    const uint64_t sequence = control.NextFileSequence;
    const uint64_t position = DataBufferPosition(sequence, circular, control.RingBuffers);
    // With a 1 MB limit and 64 KB buffers, position 15 ends exactly at the limit and is written;
    // position 16 is refused.
    if (!circular && config.MaximumFileSizeMB != 0 &&
        (position + 1) * capacity > static_cast<uint64_t>(config.MaximumFileSizeMB) * 1024 * 1024) {
        CountLost(control, events);  // a full sequential file takes no more
        return;
    }
    // Fills in the bytes, so it must run before the write.
    finish(sequence);
    if (control.File.WriteAt(position * capacity, bytes, capacity) != ERROR_SUCCESS) {
        CountLost(control, events);
        return;
    }
    // Advanced only after a successful write, so the next buffer takes the place of one that
    // failed.
    ++control.NextFileSequence;
    control.BuffersWritten.fetch_add(1, std::memory_order_relaxed);
}

void WriteCompact(SessionControl& control)
{
    CompactBufferWriter& coder = *control.Compact;
    const uint32_t capacity = control.Config.BufferBytes;
    WriteNext(control, control.CompactOut.data(), capacity, coder.Events(),
              [&](uint64_t sequence) { coder.Finish(control.CompactOut.data(), sequence, control.FileId); });
    // Not laid out when the file took no more: the coder starts afresh all the same.
    if (!coder.Empty()) {
        coder.Finish(control.CompactOut.data(), 0, control.FileId);
    }
}

}  // namespace

void PrepareSessionFile(SessionControl& control)
{
    const uint32_t capacity = control.Config.BufferBytes;
    if (!control.Config.IsKernelLogger || !KernelBuffersCompact()) {
        // The control outlives its sessions, so a coder left by an earlier one is dropped; a null
        // Compact means plain buffers.
        control.Compact.reset();
        return;
    }
    control.Compact.reset(new CompactBufferWriter(capacity));
    control.CompactOut.assign(capacity, 0);
}

void WriteSessionBuffer(SessionControl& control, uint8_t* memory, uint32_t capacity, uint32_t validEnd,
                        uint32_t events)
{
    if (control.Compact) {
        CompactBufferWriter& coder = *control.Compact;
        CompactBufferWriter::Added added = coder.Add(memory, validEnd);
        // Writing empties the coder, so the same buffer is offered once more; if it still does not
        // fit, it goes out plain.
        if (added == CompactBufferWriter::Added::Full) {
            WriteCompact(control);
            added = coder.Add(memory, validEnd);
        }
        if (added == CompactBufferWriter::Added::Yes) {
            // Nothing has reached the file yet: the events wait in the coder until a later buffer
            // finds it full or FlushSessionFile runs.
            return;
        }
        // Too much for a compact buffer of its own: written plain.
    }
    WriteNext(control, memory, capacity, events, [&](uint64_t sequence) {
        FinishDataBuffer(memory, capacity, validEnd, events, sequence, control.FileId);
    });
}

void FlushSessionFile(SessionControl& control)
{
    if (control.Compact && !control.Compact->Empty()) {
        WriteCompact(control);
    }
}

}  // namespace ksv_etw
