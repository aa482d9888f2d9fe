// Charts: series over time with the phases of a plan marked, profiles with
// elevation upward, every axis with its quantity and unit. A Charts holds
// the plots of one part of the page and destroys them with it.
import { el, fmt } from "./store.js";

export const COLORS = ["#1f6feb", "#d73a49", "#2da44e", "#bf8700", "#8250df", "#0a7f8f", "#cf222e", "#57606a"];

// "height [m]"; the bare quantity without a unit.
export function titled(what, unit) { return unit ? what + " [" + unit + "]" : what; }

function overlaps(a, b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

// The start of each phase as a dashed line. A label goes beside its line on
// the first of three lines of labels where it meets no other; one that
// fits nowhere is shortened to its number, or left to the legend below the
// chart, which names every phase: labels never overlap, on linear or log
// time. The holder keeps the count of lines and the boxes of the labels.
function phaseMarks(marks, holder) {
  return { hooks: { draw: [(u) => {
    const ctx = u.ctx, { left, top, width, height } = u.bbox, px = uPlot.pxRatio || 1;
    const placed = [];
    let drawn = 0;
    ctx.save();
    ctx.strokeStyle = "#8c959f";
    ctx.fillStyle = "#57606a";
    ctx.lineWidth = px;
    ctx.setLineDash([4 * px, 3 * px]);
    ctx.font = Math.round(11 * px) + "px system-ui, sans-serif";
    // The axes leave their own alignment behind.
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    for (const m of marks) {
      if (u.scales.x.distr === 3 && !(m.t > 0)) continue;
      const x = Math.round(u.valToPos(m.t, "x", true));
      if (!(x >= left && x <= left + width)) continue;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      drawn++;
      let done = false;
      for (const text of [m.label, String(m.n)]) {
        const w = ctx.measureText(text).width, h = 13 * px;
        // Right of its line on any row first, then left of it.
        for (const x0 of [x + 3 * px, x - 3 * px - w]) {
          for (let line = 0; line < 3 && !done; line++) {
            const y = top + (2 + 13 * line) * px;
            const box = [x0 - 2 * px, y, x0 + w + 2 * px, y + h];
            if (box[0] < left || box[2] > left + width || placed.some((b) => overlaps(b, box))) continue;
            ctx.fillText(text, x0, y + 10 * px);
            placed.push(box);
            done = true;
          }
          if (done) break;
        }
        if (done) break;
      }
    }
    ctx.restore();
    holder.dataset.phaseMarks = drawn;
    holder.dataset.labelBoxes = JSON.stringify(placed.map((b) => b.map((v) => Math.round(v * 10) / 10)));
  }] } };
}

// The phases of a plan named below its charts.
export function phaseLegend(marks, timeUnit) {
  return el("p", { class: "phase-legend muted" }, "Phases: ",
    marks.map((m, i) => [i ? " · " : "", el("span", {}, m.label + " from " + fmt(m.t) + (timeUnit ? " " + timeUnit : ""))]));
}

export class Charts {
  constructor() { this.plots = []; }

  clear() {
    for (const p of this.plots) p.destroy();
    this.plots = [];
  }

  // Series over one x; `log` draws x on a log scale (x > 0 only); `marks`
  // the phases of a plan ({t, n, label}). Returns the plot, whose data may
  // be set again as steps arrive.
  time(box, { title, xLabel, yLabel, x, series, log, marks, width }) {
    // The axes' titles are drawn on the canvas; the holder names them too.
    const holder = el("div", { class: "chart", "data-chart": title, "data-x-label": xLabel, "data-y-label": yLabel },
      el("h4", {}, title));
    box.append(holder);
    const opts = {
      width: width || Math.max(520, Math.min(760, holder.clientWidth - 10 || 560)), height: 300,
      scales: { x: { time: false, distr: log ? 3 : 1 } },
      axes: [{ label: xLabel }, { label: yLabel, size: 70 }],
      series: [{ label: xLabel, value: (u, v) => fmt(v) }].concat(series.map((s, i) => ({
        label: s.label, stroke: s.color || COLORS[i % COLORS.length], width: 1.5,
        dash: s.dash, value: (u, v) => fmt(v), spanGaps: true }))),
      cursor: { drag: { x: true, y: true } },
      plugins: marks && marks.length ? [phaseMarks(marks, holder)] : [],
    };
    const plot = new uPlot(opts, timeData(x, series.map((s) => s.values), log), holder);
    plot.log = log;
    this.plots.push(plot);
    return plot;
  }

  // Sets a plot's data again: the steps that arrived since.
  static update(plot, x, values) { plot.setData(timeData(x, values, plot.log)); }
}

function timeData(x, ys, log) {
  if (!log) return [x, ...ys];
  const keep = x.map((v) => v > 0);
  return [x.filter((_, i) => keep[i]), ...ys.map((v) => v.filter((_, i) => keep[i]))];
}

// ---------------------------------------------------------------- profiles

const NS = "http://www.w3.org/2000/svg";
function svg(tag, attrs, text) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// About n round values spanning [lo, hi].
function ticks(lo, hi, n) {
  if (!(hi > lo)) { hi = lo + 1; }
  const raw = (hi - lo) / n, mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((k) => k * mag).find((s) => s >= raw);
  const out = [];
  for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(+v.toPrecision(12));
  return out;
}

// A profile: the quantity across, elevation upward, as profiles.svg draws
// it.
export function profileChart(title, xLabel, yLabel, xs, ys) {
  const W = 400, H = 300, L = 64, R = 12, T = 10, B = 44;
  const pts = xs.map((x, i) => [x, ys[i]]).filter(([x, y]) => x !== null && y !== null);
  const box = el("div", { class: "chart profile", "data-chart": title }, el("h4", {}, title));
  const s = svg("svg", { width: W, height: H, viewBox: "0 0 " + W + " " + H, role: "img", "aria-label": title });
  box.append(s);
  if (!pts.length) return box;
  let x0 = Math.min(...pts.map((p) => p[0])), x1 = Math.max(...pts.map((p) => p[0]));
  let y0 = Math.min(0, ...pts.map((p) => p[1])), y1 = Math.max(...pts.map((p) => p[1]));
  if (x1 === x0) { x0 -= 1; x1 += 1; }
  if (y1 === y0) y1 = y0 + 1;
  const X = (v) => L + (v - x0) / (x1 - x0) * (W - L - R), Y = (v) => H - B - (v - y0) / (y1 - y0) * (H - T - B);
  s.append(svg("rect", { x: L, y: T, width: W - L - R, height: H - T - B, fill: "none", stroke: "#d0d7de" }));
  for (const v of ticks(x0, x1, 5)) {
    s.append(svg("line", { x1: X(v), x2: X(v), y1: H - B, y2: H - B + 4, stroke: "#57606a" }));
    s.append(svg("text", { x: X(v), y: H - B + 16, "text-anchor": "middle", "font-size": 11 }, fmt(v)));
  }
  for (const v of ticks(y0, y1, 5)) {
    s.append(svg("line", { x1: L - 4, x2: L, y1: Y(v), y2: Y(v), stroke: "#57606a" }));
    s.append(svg("text", { x: L - 6, y: Y(v) + 4, "text-anchor": "end", "font-size": 11 }, fmt(v)));
  }
  s.append(svg("text", { x: (L + W - R) / 2, y: H - 6, "text-anchor": "middle", "font-size": 12, class: "x-label" }, xLabel));
  s.append(svg("text", { x: 14, y: (T + H - B) / 2, "text-anchor": "middle", "font-size": 12, class: "y-label",
    transform: "rotate(-90 14 " + (T + H - B) / 2 + ")" }, yLabel));
  s.append(svg("polyline", { points: pts.map(([x, y]) => X(x) + "," + Y(y)).join(" "), fill: "none",
    stroke: COLORS[0], "stroke-width": 1.5 }));
  for (const [x, y] of pts) s.append(svg("circle", { cx: X(x), cy: Y(y), r: 2, fill: COLORS[0] }));
  return box;
}

// A histogram of values: counts in about ten bins, the axes with their
// quantity and unit.
export function histogramChart(title, xLabel, values) {
  const W = 480, H = 260, L = 52, R = 12, T = 10, B = 44;
  const box = el("div", { class: "chart histogram", "data-chart": title }, el("h4", {}, title));
  const s = svg("svg", { width: W, height: H, viewBox: "0 0 " + W + " " + H, role: "img", "aria-label": title });
  box.append(s);
  const v = values.filter((x) => typeof x === "number" && Number.isFinite(x));
  if (!v.length) return box;
  let lo = Math.min(...v), hi = Math.max(...v);
  if (hi === lo) { lo -= 0.5 * Math.abs(lo || 1); hi += 0.5 * Math.abs(hi || 1); }
  const n = Math.min(12, Math.max(3, Math.ceil(Math.sqrt(v.length)))), w = (hi - lo) / n;
  const counts = new Array(n).fill(0);
  for (const x of v) counts[Math.min(n - 1, Math.floor((x - lo) / w))]++;
  const top = Math.max(...counts);
  const X = (x) => L + (x - lo) / (hi - lo) * (W - L - R), Y = (c) => H - B - c / top * (H - T - B);
  for (let i = 0; i < n; i++)
    s.append(svg("rect", { x: X(lo + i * w) + 1, y: Y(counts[i]), width: Math.max(1, X(lo + w) - X(lo) - 2),
      height: H - B - Y(counts[i]), fill: COLORS[0], "fill-opacity": 0.75 }));
  for (const t of ticks(lo, hi, 5))
    s.append(svg("text", { x: X(t), y: H - B + 16, "text-anchor": "middle", "font-size": 11 }, fmt(t)));
  for (const c of ticks(0, top, Math.min(top, 4)).filter((c) => Number.isInteger(c)))
    s.append(svg("text", { x: L - 6, y: Y(c) + 4, "text-anchor": "end", "font-size": 11 }, String(c)));
  s.append(svg("line", { x1: L, x2: W - R, y1: H - B, y2: H - B, stroke: "#57606a" }));
  s.append(svg("text", { x: (L + W - R) / 2, y: H - 6, "text-anchor": "middle", "font-size": 12, class: "x-label" }, xLabel));
  s.append(svg("text", { x: 14, y: (T + H - B) / 2, "text-anchor": "middle", "font-size": 12, class: "y-label",
    transform: "rotate(-90 14 " + (T + H - B) / 2 + ")" }, "samples"));
  return box;
}
