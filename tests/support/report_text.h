// Reports written by hand in the library's form, for the inspector's tests
// and the monitor's, which judges with the inspector's code.
#pragma once

#include <string>

namespace inspect_test {

// The library writes every "\n" as CR LF.
inline std::string Crlf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

inline const std::string& Rule()
{
    static const std::string rule(80, '-');
    return rule;
}

// The header as the library writes it for its two trace files, through the
// rule: report line 8 is the rule, so the first event line is line 9.
inline std::string Header()
{
    return "\n**** Kestov Log File ***\n\n"
           "Processing events from : C:\\Temp\\KSV_kernel.etl\n"
           "Processing events from : C:\\Temp\\KSV_private.etl\n"
           "\n\n" + Rule() + "\n";
}

// The footer from its two line ends on: the first may end a line that an
// out-of-order message left open.
inline std::string Footer()
{
    return "\n\n" + Rule() + "\n"
           "Processed 4 buffers, 41 events.\n"
           "A total of 0 events were lost.\n"
           "There were 7 thread events, 16 ISR/DPC events, 13 Zent events.\n"
           "There were 0 unknown events.\n";
}

// A capture of six periods at 10 ticks a microsecond, nominally 1 ms:
// period 3 is late with an ISR of ndis.sys, period 5 holds an engine error
// and a long DPC, period 6 is late while the thread Loader ran. The deck is
// stopped before the first buffer edge (so it ran before) and starts in
// period 4. Report line numbers are on the right.
inline std::string SessionBody()
{
    return
        "KSV_DIAG_EVENT_DECK_STOP\n"                                                           //  9
        "9950us: CSWITCH: tid=0x0000 (SYSTEM) ran for 0 us, yielded to tid=0x0a2c (Mixer)\n"   // 10
        // period 1: edges 100000 to 110000
        "10us: CSWITCH: tid=0x0a2c (Mixer) ran for 60 us, yielded to tid=0x0000 (SYSTEM)\n"    // 11
        "200us: ISR: Duration=20 us, Driver=ndis.sys, Routine=12340100\n"                      // 12
        "300us: DPC: Duration=50 us, Driver=audiodrv.sys, Routine=00500010\n"                  // 13
        "900us: CSWITCH: tid=0x0000 (SYSTEM) ran for 890 us, yielded to tid=0x0a2c (Mixer)\n"  // 14
        "\n"                                                                                   // 15
        "\t*** VEXO Period was 10000 ticks/1000 us/1.00 ms\n"                                  // 16
        "\t*** ISR time this period was 20 us (2 percent of period):\n"
        "\t\t ISR: ndis.sys -> 20 us\n"
        "\t*** DPC time this period was 50 us (5 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 50 us\n"                                                    // 20
        "\n"
        "VEXO_BUFFER_EDGE @ time 110000\n"
        "0us: Threads running: tid=0a2c (Mixer)\n"                                             // 23
        // period 2: edges 110000 to 120000
        "200us: ISR: Duration=22 us, Driver=ndis.sys, Routine=12340100\n"
        "300us: DPC: Duration=30 us, Driver=audiodrv.sys, Routine=00500010\n"                  // 25
        "310us: DPC: Duration=20 us, Driver=audiodrv.sys, Routine=00500200\n"
        "400us: TIMERDPC: Duration=10 us, Routine=0x00900000\n"
        "\n"
        "\t*** VEXO Period was 10000 ticks/1000 us/1.00 ms\n"                                  // 29
        "\t*** ISR time this period was 22 us (2 percent of period):\n"                        // 30
        "\t\t ISR: ndis.sys -> 22 us\n"
        "\t*** DPC time this period was 50 us (5 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 30 us\n"
        "\t\t DPC: audiodrv.sys -> 20 us\n"
        "\t*** Timer DPC time this period was 10 us (1 percent of period):\n"                  // 35
        "\t\t TDPC: 0x00900000 -> 10 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 120000\n"
        "0us: Threads running: tid=0a2c (Mixer)\n"                                             // 39
        // period 3: edges 120000 to 135000, late
        "100us: KSV_DIAG_EVENT_VSYNC\n"                                                        // 40
        "500us: ISR: Duration=420 us, Driver=ndis.sys, Routine=12340100\n"
        "600us: DPC: Duration=55 us, Driver=audiodrv.sys, Routine=00500010\n"
        "!!! Event is out of time order !!!  time=134000, previous=134100"
        "1400us: CSWITCH: tid=0x0a2c (Mixer) ran for 2500 us, yielded to tid=0x0000 (SYSTEM)\n"  // 43
        "\n"
        "\t*** VEXO Period was 15000 ticks/1500 us/1.50 ms\n"                                  // 45
        "\t*** ISR time this period was 420 us (28 percent of period):\n"
        "\t\t ISR: ndis.sys -> 420 us\n"
        "\t*** DPC time this period was 55 us (4 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 55 us\n"
        "\n"                                                                                   // 50
        "VEXO_BUFFER_EDGE @ time 135000\n"
        "0us: Threads running: tid=0000 (SYSTEM)\n"
        // period 4: edges 135000 to 145000, the deck starts
        "50us: CSWITCH: tid=0x0000 (SYSTEM) ran for 150 us, yielded to tid=0x0a2c (Mixer)\n"
        "200us: ISR: Duration=20 us, Driver=ndis.sys, Routine=12340100\n"
        "300us: DPC: Duration=60 us, Driver=audiodrv.sys, Routine=00500010\n"                  // 55
        "400us: KSV_DIAG_EVENT_DECK_START\n"
        "450us: TIMERDPC: Duration=8 us, Driver=storport.sys, Routine=00700050\n"
        "\n"
        "\t*** VEXO Period was 10000 ticks/1000 us/1.00 ms\n"                                  // 59
        "\t*** ISR time this period was 20 us (2 percent of period):\n"                        // 60
        "\t\t ISR: ndis.sys -> 20 us\n"
        "\t*** DPC time this period was 60 us (6 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 60 us\n"
        "\t*** Timer DPC time this period was 8 us (1 percent of period):\n"
        "\t\t TDCP: storport.sys -> 8 us\n"                                                    // 65
        "\n"
        "VEXO_BUFFER_EDGE @ time 145000\n"
        "0us: Threads running: tid=0a2c (Mixer)\n"
        // period 5: edges 145000 to 155500, an engine error
        "200us: ISR: Duration=25 us, Driver=ndis.sys, Routine=12340100\n"
        "300us: DPC: Duration=300 us, Driver=audiodrv.sys, Routine=00500010\n"                 // 70
        "700us: KSV_DIAG_EVENT_VEXO_ERROR\n"
        "710us: UNKNOWN ZENT KESTOV EVENT! 9\n"
        "\n"
        "\t*** VEXO Period was 10500 ticks/1050 us/1.05 ms\n"                                  // 74
        "\t*** ISR time this period was 25 us (2 percent of period):\n"                        // 75
        "\t\t ISR: ndis.sys -> 25 us\n"
        "\t*** DPC time this period was 300 us (29 percent of period):\n"
        "\t\t DPC: audiodrv.sys -> 300 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 155500\n"                                                     // 80
        "0us: Threads running: tid=0a2c (Mixer)\n"
        // period 6: edges 155500 to 168000, late while Loader ran
        "100us: CSWITCH: tid=0x0a2c (Mixer) ran for 2100 us, yielded to tid=0x1234 (Loader)\n"
        "700us: CSWITCH: tid=0x1234 (Loader) ran for 600 us, yielded to tid=0x0a2c (Mixer)\n"
        "800us: ISR: Duration=21 us, Driver=ndis.sys, Routine=12340100\n"
        "900us: DPC: Duration=50 us, Driver=audiodrv.sys, Routine=00500010\n"                  // 85
        "\n"
        "\t*** VEXO Period was 12500 ticks/1250 us/1.25 ms\n"                                  // 87
        "\t*** ISR time this period was 21 us (2 percent of period):\n"
        "\t\t ISR: ndis.sys -> 21 us\n"
        "\t*** DPC time this period was 50 us (4 percent of period):\n"                        // 90
        "\t\t DPC: audiodrv.sys -> 50 us\n"
        "\n"
        "VEXO_BUFFER_EDGE @ time 168000\n"
        "0us: Threads running: tid=0a2c (Mixer)\n"
        // after the last edge: an unfinished period
        "100us: ISR: Duration=30 us, Driver=ndis.sys, Routine=12340100\n"                      // 95
        "150us: KSV_DIAG_EVENT_DECK_STOP\n";                                                   // 96
}

inline std::string SessionReport()
{
    return Crlf(Header() + SessionBody() + Footer());
}

}  // namespace inspect_test
