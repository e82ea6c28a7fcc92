/*
 * Holds the stylesheet and the script of the HTML report as two string constants. On load the
 * script parses the JSON text of the element inspection-data into one shared object, then draws
 * the period chart, the share chart and one bar chart per driver as SVG against the same time
 * axis. The two constants are tied by class names: the script sets names such as late-band or
 * marker-error, and the styles give them their look, so a rename must be made in both. The outcome
 * is left on the root element: data-render becomes done, or error once a failure has been
 * reported.
 */
#include "html_page.h"

namespace inspect {

// System fonts only: the page must look right without a network.
const char* const PageStyle = R"page(
:root { --ink: #1d2330; --muted: #5d6678; --line: #d5dae3; --late: #d1342f; --error: #7a0f99;
        --deck: rgba(46, 160, 67, 0.13); --series: #2f6fd1; --nominal: #3a8a4a; --threshold: #d1342f; }
* { box-sizing: border-box; }
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; color: var(--ink);
       margin: 0 auto; padding: 16px 24px 48px; max-width: 1280px; background: #fbfcfe; }
h1 { font-size: 20px; margin: 4px 0 12px; }
h2 { font-size: 16px; margin: 28px 0 8px; border-bottom: 1px solid var(--line); padding-bottom: 4px; }
h3 { font-size: 13px; margin: 10px 0 2px; font-weight: 600; }
code, .mono { font-family: ui-monospace, "DejaVu Sans Mono", Consolas, monospace; font-size: 12.5px; }
table { border-collapse: collapse; margin: 4px 0; }
th, td { padding: 3px 10px; border-bottom: 1px solid var(--line); text-align: left; vertical-align: top; }
th { background: #eef1f6; font-weight: 600; white-space: nowrap; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.verdict th { background: none; width: 130px; }
.wide { overflow-x: auto; }
.headline { font-size: 18px; font-weight: 600; margin: 6px 0 10px; padding: 8px 12px; border-left: 4px solid var(--late);
            background: #fff3f2; }
.headline.calm { border-left-color: var(--nominal); background: #f1f8f2; }
/* Every column within the page: long causes and lists wrap in their cells. */
table.late { width: 100%; table-layout: fixed; }
table.late td, table.late th { overflow-wrap: anywhere; white-space: normal; }
details > summary { cursor: pointer; font-size: 16px; font-weight: 600; margin: 28px 0 8px; padding-bottom: 4px;
                    border-bottom: 1px solid var(--line); }
tr.flagged td:first-child { border-left: 3px solid var(--late); }
.note { color: var(--muted); font-size: 12.5px; margin: 4px 0; }
.chart { width: 100%; min-height: 40px; }
.legend { font-size: 12px; color: var(--muted); margin: 2px 0 0 56px; }
.legend span { margin-right: 16px; white-space: nowrap; }
.swatch { display: inline-block; width: 10px; height: 10px; margin-right: 4px; vertical-align: -1px; }
svg.chart-svg { display: block; overflow: visible; }
svg .axis text, svg text { font-size: 11px; fill: var(--muted); }
svg .grid { stroke: #e6e9ef; }
svg .tick { stroke: var(--muted); }
svg .series { fill: none; stroke: var(--series); stroke-width: 1.2; }
svg .bars { fill: none; stroke: var(--series); stroke-width: 1.5; }
svg .nominal { stroke: var(--nominal); stroke-dasharray: 5 3; }
svg .threshold { stroke: var(--threshold); stroke-dasharray: 2 3; }
svg .nominal-label { fill: var(--nominal); }
svg .threshold-label { fill: var(--threshold); }
svg .reference-label { paint-order: stroke; stroke: #fbfcfe; stroke-width: 4px; font-weight: 600; }
svg .deck-running { fill: var(--deck); }
svg .no-kernel { fill: rgba(120, 124, 133, 0.3); }
svg .marker-start { stroke: #2e9f43; stroke-width: 1.5; }
svg .marker-stop { stroke: #8a8f99; stroke-width: 1.5; }
svg .marker-error { stroke: var(--error); stroke-width: 1; stroke-dasharray: 3 2; }
svg .late-point { fill: var(--late); }
svg .error-point { fill: var(--error); }
svg .late-band { fill: rgba(209, 52, 47, 0.35); }
svg .cursor { stroke: #8a8f99; stroke-dasharray: 2 2; }
#tooltip { position: fixed; pointer-events: none; background: #1d2330; color: #fff; font-size: 12px; padding: 4px 8px;
           border-radius: 4px; white-space: nowrap; display: none; z-index: 10; }
.driver-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(380px, 1fr)); gap: 4px 24px; }
#script-errors { color: var(--late); white-space: pre-wrap; }
)page";

// Adjacent literals join into one script; the seam lies inside chart(), so keep their order.
// Elements looked up by id must exist before it runs. The arrays in data.periods run parallel, and
// flagged and each driver's periods hold zero-based indexes into them. Starts must ascend, because
// hover() finds the period by binary search. In flag, bit 1 means late and bit 2 engine error; a
// period with both gets the error colour. ticks() rounds steps up: a maximum of 1080 with count 7
// gives raw 154.3, power 100, step 200, so labels run 0 to 1000.
const char* const PageScript =
    R"page(
(function () {
  'use strict';
  var root = document.documentElement;
  var errors = document.getElementById('script-errors');
  function fail(message) {
    errors.hidden = false;
    errors.textContent += message + '\n';
    root.setAttribute('data-render', 'error');
  }
  window.addEventListener('error', function (event) { fail(String(event.message)); });

  var SVG = 'http://www.w3.org/2000/svg';
  var data = null;
  var charts = 0;

  function node(name, attributes, parent) {
    var element = document.createElementNS(SVG, name);
    for (var key in attributes) {
      if (Object.prototype.hasOwnProperty.call(attributes, key)) element.setAttribute(key, attributes[key]);
    }
    if (parent) parent.appendChild(element);
    return element;
  }
  function text(name, attributes, parent, content) {
    var element = node(name, attributes, parent);
    element.textContent = content;
    return element;
  }
  function largest(values) {
    var result = 0;
    for (var i = 0; i < values.length; i++) if (values[i] > result) result = values[i];
    return result;
  }
  function ticks(max, count) {
    if (!(max > 0)) return [0];
    var raw = max / count;
    var power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10));
    var step = 10 * power;
    var steps = [1, 2, 2.5, 5];
    for (var s = 0; s < steps.length; s++) {
      if (steps[s] * power >= raw) { step = steps[s] * power; break; }
    }
    var list = [];
    for (var v = 0; v <= max * (1 + 1e-9); v += step) list.push(v);
    return list;
  }
  function format(value) {
    var magnitude = Math.abs(value);
    if (magnitude >= 100) return value.toFixed(0);
    if (magnitude >= 10) return String(+value.toFixed(1));
    return String(+value.toFixed(3));
  }

  // Values by pixel column, the smallest and largest of each, so that a long
  // report keeps every spike and draws in a bounded number of points.
  function columns(xs, ys, count, X) {
    var low = [], high = [], used = [];
    for (var i = 0; i < xs.length; i++) {
      var column = Math.max(0, Math.min(count - 1, Math.floor(X(xs[i]))));
      if (used[column] === undefined) { used[column] = true; low[column] = ys[i]; high[column] = ys[i]; }
      else { if (ys[i] < low[column]) low[column] = ys[i]; if (ys[i] > high[column]) high[column] = ys[i]; }
    }
    return { low: low, high: high, used: used };
  }

  // One chart over the report's time axis (microseconds since the first
  // buffer edge). options: title, height, xs, ys, yMax, unit, bars, lines, points.
  function chart(container, options) {
    var width = Math.max(container.clientWidth || 0, 360);
    var height = options.height;
    var margin = { left: 60, right: 14, top: 10, bottom: 24 };
    var plotWidth = width - margin.left - margin.right;
    var plotHeight = height - margin.top - margin.bottom;
    var xMax = data.totalUs > 0 ? data.totalUs : 1;
    var yMax = options.yMax > 0 ? options.yMax : 1;
    function X(us) { return margin.left + us / xMax * plotWidth; }
    function Y(value) { return margin.top + plotHeight - Math.min(Math.max(value, 0), yMax) / yMax * plotHeight; }

    var svg = node('svg', { 'class': 'chart-svg', width: width, height: height,
                            viewBox: '0 0 ' + width + ' ' + height, role: 'img', 'aria-label': options.title });
    text('title', {}, svg, options.title);
    data.running.forEach(function (span) {
      node('rect', { 'class': 'deck-running', x: X(span[0]), y: margin.top,
                     width: Math.max(X(span[1]) - X(span[0]), 1), height: plotHeight }, svg);
    });
    (data.uncovered || []).forEach(function (span) {
      var band = node('rect', { 'class': 'no-kernel', x: X(span[0]), y: margin.top,
                                width: Math.max(X(span[1]) - X(span[0]), 1), height: plotHeight }, svg);
      text('title', {}, band, 'no kernel events recorded');
    });
    var axis = node('g', { 'class': 'axis' }, svg);
    // Enough ticks to read a value off: about one every 30 pixels.
    ticks(yMax, Math.max(2, Math.floor(plotHeight / 30))).forEach(function (value) {
      var y = Y(value);
      node('line', { 'class': 'grid', x1: margin.left, x2: margin.left + plotWidth, y1: y, y2: y }, axis);
      text('text', { x: margin.left - 6, y: y + 4, 'text-anchor': 'end' }, axis, format(value));
    });
    ticks(xMax / 1e6, Math.max(2, Math.floor(plotWidth / 90))).forEach(function (seconds) {
      var x = X(seconds * 1e6);
      node('line', { 'class': 'tick', x1: x, x2: x, y1: margin.top + plotHeight, y2: margin.top + plotHeight + 4 }, axis);
      text('text', { x: x, y: margin.top + plotHeight + 16, 'text-anchor': 'middle' }, axis, format(seconds) + ' s');
    });
    // The unit up the left edge, clear of the tick labels.
    var unitY = margin.top + plotHeight / 2;
    text('text', { x: 10, y: unitY, 'text-anchor': 'middle', transform: 'rotate(-90 10 ' + unitY + ')' }, axis,
         options.unit);
    node('line', { 'class': 'tick', x1: margin.left, x2: margin.left + plotWidth,
                   y1: margin.top + plotHeight, y2: margin.top + plotHeight }, axis);
)page"
    R"page(
    // Late periods as bands under the driver charts, as points elsewhere.
    var flagged = data.flagged;
    if (options.bars) {
      flagged.forEach(function (index) {
        var x = X(data.periods.start[index]);
        node('rect', { 'class': 'late-band', x: x - 0.5, y: margin.top + plotHeight - 3,
                       width: Math.max(X(data.periods.start[index] + data.periods.us[index]) - x, 1), height: 3 }, svg);
      });
    }
    data.markers.forEach(function (marker) {
      var x = X(marker.t);
      var line = node('line', { 'class': 'marker-' + marker.kind, x1: x, x2: x, y1: margin.top, y2: margin.top + plotHeight }, svg);
      text('title', {}, line, marker.label);
    });

    var columnsData = columns(options.xs, options.ys, Math.ceil(width), X);
    var path = [];
    for (var c = 0; c < columnsData.used.length; c++) {
      if (!columnsData.used[c]) continue;
      if (options.bars) {
        path.push('M' + c + ' ' + Y(0).toFixed(1) + 'V' + Y(columnsData.high[c]).toFixed(1));
      } else {
        path.push((path.length ? 'L' : 'M') + c + ' ' + Y(columnsData.low[c]).toFixed(1));
        if (columnsData.high[c] !== columnsData.low[c]) path.push('L' + c + ' ' + Y(columnsData.high[c]).toFixed(1));
      }
    }
    if (path.length) node('path', { 'class': options.bars ? 'bars' : 'series', d: path.join('') }, svg);

    (options.lines || []).forEach(function (reference) {
      var y = Y(reference.y);
      node('line', { 'class': reference.cls, x1: margin.left, x2: margin.left + plotWidth, y1: y, y2: y }, svg);
      text('text', { 'class': reference.cls + '-label reference-label', x: margin.left + 6,
                     y: reference.below ? y + 13 : y - 5 }, svg, reference.label);
    });
    if (options.points) {
      flagged.forEach(function (index) {
        var error = (data.periods.flag[index] & 2) !== 0;
        var point = node('circle', { 'class': error ? 'error-point' : 'late-point', r: 3,
                                     cx: X(data.periods.start[index]), cy: Y(options.points[index]) }, svg);
        text('title', {}, point, describe(index));
      });
    }
    hover(svg, X, margin, plotWidth, plotHeight, xMax);
    container.appendChild(svg);
    charts++;
    return svg;
  }

  function describe(index) {
    var periods = data.periods;
    var flag = periods.flag[index];
    return 'period ' + (index + 1) + ' at ' + (periods.start[index] / 1e6).toFixed(3) + ' s: ' +
      format(periods.us[index]) + ' us, interrupts ' + format(periods.share[index]) + ' %' +
      ((flag & 1) ? ', late' : '') + ((flag & 2) ? ', engine error' : '');
  }

  // The period under the pointer, named in a tooltip.
  function hover(svg, X, margin, plotWidth, plotHeight, xMax) {
    var cursor = node('line', { 'class': 'cursor', y1: margin.top, y2: margin.top + plotHeight, x1: 0, x2: 0,
                                visibility: 'hidden' }, svg);
    var area = node('rect', { x: margin.left, y: margin.top, width: plotWidth, height: plotHeight,
                              fill: 'transparent' }, svg);
    var tip = document.getElementById('tooltip');
    area.addEventListener('mousemove', function (event) {
      var box = svg.getBoundingClientRect();
      var us = (event.clientX - box.left - margin.left) / plotWidth * xMax;
      var starts = data.periods.start;
      if (!starts.length) return;
      var lo = 0, hi = starts.length - 1;
      while (lo < hi) {
        var mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= us) lo = mid; else hi = mid - 1;
      }
      cursor.setAttribute('x1', X(starts[lo]));
      cursor.setAttribute('x2', X(starts[lo]));
      cursor.setAttribute('visibility', 'visible');
      tip.textContent = describe(lo);
      tip.style.display = 'block';
      tip.style.left = (event.clientX + 12) + 'px';
      tip.style.top = (event.clientY + 12) + 'px';
    });
    area.addEventListener('mouseleave', function () {
      cursor.setAttribute('visibility', 'hidden');
      tip.style.display = 'none';
    });
  }

  function main() {
    data = JSON.parse(document.getElementById('inspection-data').textContent);
    var periods = data.periods;
    var lengthMax = Math.max(largest(periods.us), data.thresholdUs) * 1.08;
    chart(document.getElementById('chart-period'), {
      title: 'Period length over time', height: 250, xs: periods.start, ys: periods.us, yMax: lengthMax,
      unit: 'us', points: periods.us,
      lines: [{ y: data.nominalUs, cls: 'nominal', below: true, label: 'nominal ' + format(data.nominalUs) + ' us' },
              { y: data.thresholdUs, cls: 'threshold', label: 'late above ' + format(data.thresholdUs) + ' us' }]
    });
    chart(document.getElementById('chart-share'), {
      title: 'Interrupt and DPC share of each period', height: 180, xs: periods.start, ys: periods.share,
      yMax: Math.max(largest(periods.share) * 1.1, 1), unit: '%', points: periods.share
    });
    var grid = document.getElementById('driver-charts');
    data.drivers.forEach(function (driver) {
      var box = document.createElement('div');
      box.className = 'driver-chart';
      var heading = document.createElement('h3');
      heading.textContent = driver.label;
      var note = document.createElement('div');
      note.className = 'note';
      note.textContent = driver.note;
      var plot = document.createElement('div');
      plot.className = 'chart';
      box.appendChild(heading);
      box.appendChild(note);
      box.appendChild(plot);
      grid.appendChild(box);
      var xs = driver.periods.map(function (index) { return periods.start[index]; });
      chart(plot, { title: driver.label + ' per period', height: 96, xs: xs, ys: driver.us,
                    yMax: largest(driver.us) * 1.1, unit: 'us', bars: true });
    });
    if (!data.drivers.length) {
      grid.textContent = 'No ISR, DPC or timer DPC time in any period.';
    }
    root.setAttribute('data-charts', String(charts));
  }

  try {
    main();
    // What a test of the layout reads back: the page's width against the
    // window's, and where the headline lies.
    // A table in a scrolling box would not widen the page: the widest of
    // the page and of every element inside it counts.
    var widest = root.scrollWidth;
    var all = document.body.getElementsByTagName('*');
    for (var e = 0; e < all.length; e++) {
      if (all[e].closest && all[e].closest('details:not([open])')) continue;
      widest = Math.max(widest, Math.ceil(all[e].getBoundingClientRect().right),
                        all[e].scrollWidth > all[e].clientWidth + 1 && all[e].clientWidth > 0 ?
                          Math.ceil(all[e].getBoundingClientRect().left) + all[e].scrollWidth : 0);
    }
    root.setAttribute('data-scroll-width', String(widest));
    root.setAttribute('data-view-width', String(window.innerWidth));
    var headline = document.getElementById('headline');
    if (headline) {
      root.setAttribute('data-headline-bottom', String(Math.ceil(headline.getBoundingClientRect().bottom)));
    }
    if (root.getAttribute('data-render') !== 'error') root.setAttribute('data-render', 'done');
  } catch (error) {
    fail(String((error && error.stack) || error));
  }
})();
)page";

}  // namespace inspect
