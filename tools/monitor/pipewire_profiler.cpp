/*
 * Walks a profiler message and copies it into plain ProfilerCycle values, so later stages hold no
 * pointer into the message. ReadProfile finds the driver objects, ReadDriverObject sorts each
 * one's properties by key, and ReadInfo, ReadClock and ReadBlock each parse one block. A block
 * that does not parse leaves its Have flag false, or is left out when it is a follower's; an
 * object without a readable driver block gives no cycle.
 */
#include "pipewire_profiler.h"

#include <spa/param/profiler.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

namespace monitor {

namespace {

// Each block is a struct of fields in a fixed order; servers of later
// versions add fields at the end, which are left unread.
bool ReadInfo(const spa_pod* value, ProfilerCycle& cycle)
{
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, value);
    int64_t counter = 0;
    float load[3] = {};
    int32_t xruns = 0;
    // The order of the calls is the order of the fields, and the first that does not fit ends the
    // chain. Locals take the values, so a failed read leaves the cycle untouched.
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 || spa_pod_parser_get_long(&parser, &counter) < 0 ||
        spa_pod_parser_get_float(&parser, &load[0]) < 0 || spa_pod_parser_get_float(&parser, &load[1]) < 0 ||
        spa_pod_parser_get_float(&parser, &load[2]) < 0 || spa_pod_parser_get_int(&parser, &xruns) < 0) {
        return false;
    }
    cycle.Counter = counter;
    for (int i = 0; i < 3; ++i) {
        cycle.CpuLoad[i] = load[i];
    }
    cycle.XrunCount = xruns;
    return true;
}

bool ReadClock(const spa_pod* value, ProfilerCycle& cycle)
{
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, value);
    int32_t flags = 0;
    int32_t id = 0;
    const char* name = nullptr;
    spa_fraction rate{};
    double rateDiff = 0;
    int64_t delay = 0;
    // Flags, id, name, delay and rate difference are read just to get to the fields behind them.
    // Times, position and duration go straight into the cycle, so after a failure some may be set:
    // HaveClock decides whether they count.
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 || spa_pod_parser_get_int(&parser, &flags) < 0 ||
        spa_pod_parser_get_int(&parser, &id) < 0 || spa_pod_parser_get_string(&parser, &name) < 0 ||
        spa_pod_parser_get_long(&parser, &cycle.ClockNs) < 0 || spa_pod_parser_get_fraction(&parser, &rate) < 0 ||
        spa_pod_parser_get_long(&parser, &cycle.Position) < 0 ||
        spa_pod_parser_get_long(&parser, &cycle.Duration) < 0 || spa_pod_parser_get_long(&parser, &delay) < 0 ||
        spa_pod_parser_get_double(&parser, &rateDiff) < 0 || spa_pod_parser_get_long(&parser, &cycle.NextNs) < 0) {
        return false;
    }
    cycle.RateNum = rate.num;
    cycle.RateDen = rate.denom;
    return true;
}

bool ReadBlock(const spa_pod* value, NodeTiming& node)
{
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, value);
    int32_t id = 0;
    const char* name = nullptr;
    if (spa_pod_parser_push_struct(&parser, &frame) < 0 || spa_pod_parser_get_int(&parser, &id) < 0 ||
        spa_pod_parser_get_string(&parser, &name) < 0 || spa_pod_parser_get_long(&parser, &node.PrevSignalNs) < 0 ||
        spa_pod_parser_get_long(&parser, &node.SignalNs) < 0 || spa_pod_parser_get_long(&parser, &node.AwakeNs) < 0 ||
        spa_pod_parser_get_long(&parser, &node.FinishNs) < 0 || spa_pod_parser_get_int(&parser, &node.Status) < 0) {
        return false;
    }
    node.Id = static_cast<uint32_t>(id);
    // The parser's string points into the message, so it is copied here; a null name becomes an
    // empty one.
    node.Name = name != nullptr ? name : "";
    return true;
}

bool ReadDriverObject(const spa_pod* object, ProfilerCycle& cycle)
{
    if (!spa_pod_is_object_type(object, SPA_TYPE_OBJECT_Profiler)) {
        return false;
    }
    const auto* body = reinterpret_cast<const spa_pod_object*>(object);
    const spa_pod_prop* prop;
    // Properties may come in any order. A follower block may occur many times, one per node; of a
    // repeated info, clock or driver block the last one decides the flag.
    SPA_POD_OBJECT_FOREACH(body, prop)
    {
        switch (prop->key) {
        case SPA_PROFILER_info:
            cycle.HaveInfo = ReadInfo(&prop->value, cycle);
            break;
        case SPA_PROFILER_clock:
            cycle.HaveClock = ReadClock(&prop->value, cycle);
            break;
        case SPA_PROFILER_driverBlock:
            cycle.HaveDriver = ReadBlock(&prop->value, cycle.Driver);
            break;
        case SPA_PROFILER_followerBlock: {
            NodeTiming follower;
            // A follower that cannot be read is dropped alone; the others and the cycle stay.
            if (ReadBlock(&prop->value, follower)) {
                cycle.Followers.push_back(std::move(follower));
            }
            break;
        }
        default:
            break;
        }
    }
    // Without the driver's times the caller discards the whole cycle, even if info and clock were
    // read.
    return cycle.HaveDriver;
}

}  // namespace

size_t ReadProfile(const spa_pod* pod, std::vector<ProfilerCycle>& cycles)
{
    if (pod == nullptr) {
        return 0;
    }
    size_t read = 0;
    // A struct of driver objects; a lone object is taken as one.
    if (spa_pod_is_struct(pod)) {
        const void* body = SPA_POD_BODY_CONST(pod);
        const uint32_t size = SPA_POD_BODY_SIZE(pod);
        // The check comes before each item is used and ends the walk at one whose stated size runs
        // past the struct's body.
        for (auto* item = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, item);
             item = static_cast<const spa_pod*>(spa_pod_next(item))) {
            ProfilerCycle cycle;
            if (ReadDriverObject(item, cycle)) {
                cycles.push_back(std::move(cycle));
                ++read;
            }
        }
    } else {
        ProfilerCycle cycle;
        if (ReadDriverObject(pod, cycle)) {
            cycles.push_back(std::move(cycle));
            ++read;
        }
    }
    return read;
}

}  // namespace monitor
