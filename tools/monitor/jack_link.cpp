#include "jack_link.h"

#include <jack/jack.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace monitor {

namespace {

JackLink* Link = nullptr;  // for the shutdown callback, which has no room for two

// libjack says why it cannot connect in several lines of its own ("Cannot
// connect to server socket", ...) before it returns: the monitor says it in
// one. The last of them is kept for a refusal that is not the usual one.
// libjack calls it from threads of its own: kept under a lock that the
// callback only tries, so that it never waits.
char LastJackError[256];
std::mutex LastJackErrorLock;

void KeepJackError(const char* text)
{
    std::unique_lock<std::mutex> held(LastJackErrorLock, std::try_to_lock);
    if (held.owns_lock()) {
        std::snprintf(LastJackError, sizeof LastJackError, "%s", text != nullptr ? text : "");
    }
}

void ForgetJackError()
{
    const std::lock_guard<std::mutex> held(LastJackErrorLock);
    LastJackError[0] = 0;
}

std::string JackErrorText()
{
    const std::lock_guard<std::mutex> held(LastJackErrorLock);
    return LastJackError[0] != 0 ? std::string(": ") + LastJackError : std::string();
}

void DropJackInfo(const char*) {}

void OnShutdown(void*)
{
    if (Link != nullptr) {
        Link->ShutDown.store(true);
    }
}

int OnSampleRate(jack_nframes_t rate, void* argument)
{
    auto* state = static_cast<ProcessState*>(argument);
    state->Watch.SetSampleRate(rate);
    if (Link != nullptr) {
        Link->SampleRate = rate;
    }
    return 0;
}

int OnBufferSize(jack_nframes_t frames, void*)
{
    if (Link != nullptr) {
        Link->Frames = frames;
    }
    return 0;
}

}  // namespace

bool ConnectToJack(const std::string& server, const std::string& clientName, ProcessState& state, JackLink& link,
                   std::string& error)
{
    link.Server = server.empty() ? std::string("default") : server;
    link.ShutDown.store(false);
    jack_set_error_function(KeepJackError);
    jack_set_info_function(DropJackInfo);
    ForgetJackError();
    jack_status_t status{};
    const int options = JackNoStartServer | (server.empty() ? 0 : JackServerName);
    jack_client_t* client = server.empty()
                                ? jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status)
                                : jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                                   server.c_str());
    if (client == nullptr) {
        if ((status & JackServerFailed) != 0 || (status & JackServerError) != 0) {
            error = "no JACK server '" + link.Server +
                    "' is running. Start one first (jackd -R -d alsa, or your JACK control program), "
                    "give its name with -s NAME, or on a PipeWire desktop run: pw-jack kestov-monitor";
        } else {
            char code[16];
            std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
            error = "the JACK server '" + link.Server + "' refused the client (status " + code + ")" +
                    JackErrorText();
        }
        return false;
    }
    state.Client = client;
    Link = &link;
    // A new connection: its process thread is new, its first cycle follows none.
    state.Watch.Restart();
    state.Thread.Ready.store(false);
    link.Frames = jack_get_buffer_size(client);
    link.SampleRate = jack_get_sample_rate(client);
    link.RealTime = jack_is_realtime(client) != 0;
    state.Watch.SetSampleRate(link.SampleRate);
    jack_set_process_callback(client, ProcessCycle, &state);
    jack_set_xrun_callback(client, CountXrun, &state);
    jack_set_sample_rate_callback(client, OnSampleRate, &state);
    jack_set_buffer_size_callback(client, OnBufferSize, &state);
    jack_on_shutdown(client, OnShutdown, nullptr);
    if (jack_activate(client) != 0) {
        error = "the JACK server '" + link.Server + "' did not activate the client";
        jack_client_close(client);
        state.Client = nullptr;
        Link = nullptr;
        return false;
    }
    return true;
}

void DisconnectFromJack(ProcessState& state)
{
    if (state.Client != nullptr) {
        jack_deactivate(state.Client);
        jack_client_close(state.Client);
        state.Client = nullptr;
    }
    Link = nullptr;
}

}  // namespace monitor
