// A report stream over a temporary file, and the bytes it received.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/report_stream.h"

class ReportCapture {
public:
    ReportCapture() : File(std::tmpfile()), Report(new ReportStream(File)) {}
    ~ReportCapture() { delete Report; }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    ReportStream* Stream() { return Report; }

    // Everything written so far.
    std::string Text()
    {
        Report->Flush();
        std::string text;
        std::fseek(File, 0, SEEK_SET);
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof(chunk), File)) > 0) {
            text.append(chunk, got);
        }
        std::fseek(File, 0, SEEK_END);
        return text;
    }

private:
    FILE* File;
    ReportStream* Report;
};
