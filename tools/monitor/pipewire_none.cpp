// The PipeWire link of a monitor built without PipeWire's development
// files: it says so, and the JACK link (pw-jack) is left.
#include "pipewire_link.h"

namespace monitor {

struct PipeWireLink::Parts {};

PipeWireLink::PipeWireLink() = default;
PipeWireLink::~PipeWireLink() = default;

bool PipeWireLink::Connect(const std::string&, const std::string&, ProcessState&, JackLink&, std::string& error)
{
    error = "this kestov-monitor was built without PipeWire (Debian: libpipewire-0.3-dev); on PipeWire run: "
            "pw-jack kestov-monitor --jack";
    return false;
}

void PipeWireLink::Disconnect() {}

bool PipeWireLink::WaitForListing(double)
{
    return false;
}

ProfilerFigures PipeWireLink::Figures() const
{
    return {};
}

std::vector<NamedGraphDropout> PipeWireLink::TakeDropouts()
{
    return {};
}

NodeFacts PipeWireLink::Facts(uint32_t node) const
{
    NodeFacts facts;
    facts.Id = node;
    return facts;
}

const char* ProfilerHint()
{
    return "";
}

bool PipeWireAnswers(const std::string&)
{
    return false;
}

}  // namespace monitor
