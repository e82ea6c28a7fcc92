// The fixed parts of the HTML page: its style sheet and the script that
// draws the charts from the page's data. Both are inline: the page loads
// nothing.
#pragma once

namespace inspect {

extern const char* const PageStyle;

// Reads the JSON in <script id="inspection-data">, draws every chart as SVG
// into the elements chart-period, chart-share and driver-charts, and marks
// the result on <html>: data-render="done" (or "error", with the messages in
// <pre id="script-errors">) and data-charts="<number of charts drawn>".
extern const char* const PageScript;

}  // namespace inspect
