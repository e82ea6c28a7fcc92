#!/usr/bin/env bash
# The inspector's HTML page in a real browser: headless Chromium loads it from
# a file with the network off, the page's script must run without an error
# and draw its charts, and a screenshot is left to look at.
# Usage: page_in_browser.sh KESTOV_INSPECT OUTPUT_FOLDER
# Exits 77 (skipped) when no Chromium is found (KESTOV_CHROMIUM, or chromium
# on PATH).
set -euo pipefail

inspector=$1
mkdir -p "$2"
out=$(cd "$2" && pwd)

browser=${KESTOV_CHROMIUM:-}
if [ -z "$browser" ]; then
  browser=$(command -v chromium || command -v chromium-browser || true)
fi
if [ -z "$browser" ] || [ ! -x "$browser" ]; then
  echo "page_in_browser: SKIPPED: no Chromium found (Debian: apt-get install chromium, or set KESTOV_CHROMIUM)"
  exit 77
fi

fail() {
  echo "page_in_browser: FAILED: $*" >&2
  exit 1
}

# A report in the library's form: 240 periods of 2667 us at 10 ticks a
# microsecond. The deck runs from period 40 to period 200; period 60 is late
# with a long ISR, period 120 holds an engine error and a long DPC, period
# 150 is late while another thread ran. One driver's name carries markup, so
# the page must escape it in its tables and its data.
write_report() {
  local rule edge p us isr dpc tdpc ticks hundredths
  rule=$(printf '%080d' 0 | tr 0 -)
  edge=1000000
  printf '\r\n**** Kestov Log File ***\r\n\r\n'
  printf 'Processing events from : C:\\Temp\\KSV_kernel.etl\r\n'
  printf 'Processing events from : C:\\Temp\\KSV_private.etl\r\n'
  printf '\r\n\r\n%s\r\n' "$rule"
  printf 'KSV_DIAG_EVENT_VSYNC\r\n'
  for ((p = 1; p <= 240; p++)); do
    us=$((2660 + p % 13)); isr=$((14 + p % 7)); dpc=$((38 + p % 11)); tdpc=$((p % 5 == 0 ? 6 : 0))
    case $p in
      60) us=3900; isr=1150 ;;
      120) dpc=760 ;;
      150) us=3500 ;;
    esac
    printf '40us: CSWITCH: tid=0x0000 (SYSTEM) ran for 2600 us, yielded to tid=0x0a2c (Mixer)\r\n'
    printf '300us: ISR: Duration=%d us, Driver=ndis.sys, Routine=12340100\r\n' "$isr"
    printf '400us: DPC: Duration=%d us, Driver=audiodrv.sys, Routine=00500010\r\n' "$dpc"
    [ "$p" -eq 40 ] && printf '500us: KSV_DIAG_EVENT_DECK_START\r\n'
    [ "$p" -eq 200 ] && printf '500us: KSV_DIAG_EVENT_DECK_STOP\r\n'
    [ "$p" -eq 120 ] && printf '900us: KSV_DIAG_EVENT_VEXO_ERROR\r\n'
    [ "$p" -eq 90 ] && printf '910us: UNKNOWN ZENT KESTOV EVENT! 7\r\n'
    if [ "$p" -eq 150 ]; then
      printf '1000us: CSWITCH: tid=0x0a2c (Mixer) ran for 960 us, yielded to tid=0x1234 (Loader)\r\n'
      printf '!!! Event is out of time order !!!  time=%d, previous=%d' $((edge + 19000)) $((edge + 19010))
      printf '1900us: CSWITCH: tid=0x1234 (Loader) ran for 900 us, yielded to tid=0x0a2c (Mixer)\r\n'
    fi
    printf '2200us: CSWITCH: tid=0x0a2c (Mixer) ran for 2160 us, yielded to tid=0x0000 (SYSTEM)\r\n'
    ticks=$((us * 10)); edge=$((edge + ticks)); hundredths=$(((us + 5) / 10))
    printf '\r\n\t*** VEXO Period was %d ticks/%d us/%d.%02d ms\r\n' "$ticks" "$us" $((hundredths / 100)) $((hundredths % 100))
    printf '\t*** ISR time this period was %d us (%d percent of period):\r\n' "$isr" $(((isr * 100 + us / 2) / us))
    printf '\t\t ISR: ndis.sys -> %d us\r\n' "$isr"
    printf '\t*** DPC time this period was %d us (%d percent of period):\r\n' $((dpc + 3)) $((((dpc + 3) * 100 + us / 2) / us))
    printf '\t\t DPC: audiodrv.sys -> %d us\r\n' "$dpc"
    printf '\t\t DPC: </script><b>odd & "name".sys -> 3 us\r\n'
    if [ "$tdpc" -ne 0 ]; then
      printf '\t*** Timer DPC time this period was %d us (0 percent of period):\r\n' $((tdpc * 2))
      printf '\t\t TDCP: storport.sys -> %d us\r\n' "$tdpc"
      printf '\t\t TDPC: 0x00900000 -> %d us\r\n' "$tdpc"
    fi
    printf '\r\nVEXO_BUFFER_EDGE @ time %d\r\n' "$edge"
    printf '0us: Threads running: tid=0a2c (Mixer), tid=0000 (SYSTEM)\r\n'
  done
  printf '100us: ISR: Duration=15 us, Driver=ndis.sys, Routine=12340100\r\n'
  printf '\r\n\r\n%s\r\n' "$rule"
  printf 'Processed 30 buffers, 2400 events.\r\nA total of 0 events were lost.\r\n'
  printf 'There were 720 thread events, 1200 ISR/DPC events, 245 Zent events.\r\nThere were 0 unknown events.\r\n'
}

write_report > "$out/report.txt"
"$inspector" --format html --output "$out/page.html" "$out/report.txt" || fail "kestov-inspect exited $? on a clean report"

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$profile" --window-size=1280,2400)
# Chromium will not start as root without this; users run it as themselves.
if [ "$(id -u)" -eq 0 ]; then
  flags+=(--no-sandbox)
fi
page="file://$out/page.html"

timeout 90 "$browser" "${flags[@]}" --virtual-time-budget=5000 --dump-dom "$page" > "$out/dom.html" 2> "$out/browser.log" ||
  fail "chromium could not render the page (see $out/browser.log)"

dom="$out/dom.html"
grep -q 'data-render="done"' "$dom" || {
  sed -n '/id="script-errors"/,/<\/pre>/p' "$dom" >&2
  fail "the page's script did not finish without errors"
}
grep -q '<pre id="script-errors" hidden=""></pre>' "$dom" || fail "the page recorded script errors"
charts=$(grep -o 'data-charts="[0-9]*"' "$dom" | grep -o '[0-9]*' || true)
svgs=$(grep -o '<svg class="chart-svg"' "$dom" | wc -l)
# Period length, interrupt share, and one chart per driver: ndis.sys,
# audiodrv.sys, the odd name, storport.sys and 0x00900000.
[ "$charts" = 7 ] || fail "the page says it drew ${charts:-no} charts, not 7"
[ "$svgs" -eq 7 ] || fail "the page holds $svgs charts, not 7"
for id in chart-period chart-share; do
  grep -q "id=\"$id\"><svg class=\"chart-svg\"" "$dom" || fail "no chart in #$id"
done
grep -q 'id="driver-charts"><div class="driver-chart">' "$dom" || fail "no driver chart in #driver-charts"
[ "$(grep -o 'class="late-point"' "$dom" | wc -l)" -ge 2 ] || fail "the late periods are not marked"
grep -q 'class="error-point"' "$dom" || fail "the engine error is not marked"
grep -q 'class="deck-running"' "$dom" || fail "the deck's running span is not drawn"
grep -q 'class="marker-start"' "$dom" || fail "the deck start is not drawn"
grep -q 'class="marker-stop"' "$dom" || fail "the deck stop is not drawn"
grep -q '&lt;/script&gt;&lt;b&gt;odd &amp; "name".sys' "$dom" || fail "the odd driver name is not shown as text"
if grep -q '<b>odd' "$dom"; then
  fail "the odd driver name became markup"
fi

timeout 90 "$browser" "${flags[@]}" --virtual-time-budget=5000 --screenshot="$out/page.png" "$page" \
  >> "$out/browser.log" 2>&1 || fail "chromium could not take a screenshot (see $out/browser.log)"
[ -s "$out/page.png" ] || fail "no screenshot"

# The first screen at 1400 x 900 says why: the headline, with the late
# periods' commonest cause (of three late periods, one cause each: the
# one that took the most time, period 60's ISR of 1150 us), lies within the
# screenshot; and nothing is wider than the window.
first=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync --user-data-dir="$profile" --window-size=1400,900 --hide-scrollbars)
[ "$(id -u)" -eq 0 ] && first+=(--no-sandbox)
timeout 90 "$browser" "${first[@]}" --virtual-time-budget=5000 --dump-dom "$page" > "$out/dom-1400.html" \
  2>> "$out/browser.log" || fail "chromium could not render the page at 1400 px"
timeout 90 "$browser" "${first[@]}" --virtual-time-budget=5000 --screenshot="$out/first-screen.png" "$page" \
  >> "$out/browser.log" 2>&1 || fail "chromium could not take the first screen"
[ -s "$out/first-screen.png" ] || fail "no screenshot of the first screen"
at1400="$out/dom-1400.html"
headline=$(sed -n 's/.*<p class="headline" id="headline">\([^<]*\)<\/p>.*/\1/p' "$at1400")
[[ $headline == "1 of 3 late periods: interrupts, most of all ISR ndis.sys, "*" ms; "* ]] ||
  [[ $headline == "1 of 3 late periods: interrupts, most of all ISR ndis.sys, "*" ms" ]] ||
  fail "the headline reads '$headline'"
bottom=$(grep -o 'data-headline-bottom="[0-9]*"' "$at1400" | grep -o '[0-9]*' || true)
[ -n "$bottom" ] && [ "$bottom" -le 900 ] || fail "the headline ends at ${bottom:-?} px, below the first screen (900 px)"
scroll=$(grep -o 'data-scroll-width="[0-9]*"' "$at1400" | grep -o '[0-9]*' || true)
view=$(grep -o 'data-view-width="[0-9]*"' "$at1400" | grep -o '[0-9]*' || true)
[ -n "$scroll" ] && [ -n "$view" ] && [ "$scroll" -le "$view" ] ||
  fail "the page is ${scroll:-?} px wide in a window of ${view:-?} px: it scrolls sideways"
# The charts come before the drivers, which are folded.
period_at=$(grep -bo 'id="chart-period"' "$at1400" | head -1 | cut -d: -f1)
blame_at=$(grep -bo 'id="blame"' "$at1400" | head -1 | cut -d: -f1)
[ "$period_at" -lt "$blame_at" ] || fail "the period chart comes after the drivers"
grep -q '<section id="blame"><details><summary>' "$at1400" || fail "the drivers are not folded"
echo "page_in_browser: passed: $charts charts drawn, no script error; headline '$headline' within the first" \
  "screen; $scroll px wide at $view; screenshots $out/page.png, $out/first-screen.png"
