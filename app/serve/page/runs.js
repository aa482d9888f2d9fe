// The runs: their list, one run watched while it runs (its phase, the
// fraction of its whole time and its charts as the steps arrive) and drawn
// when it ends, runs compared, sweeps.
import { $, el, api, parseCSV, splitCSV, column, find, unitOf, fmt, unitsOf, unitIn, caseStore } from "./store.js";
import { Charts, profileChart, histogramChart, phaseLegend, titled, COLORS } from "./charts.js";

const runs = { list: [], selected: new Set(), timer: null };
const view = { id: null, run: null, source: null, charts: new Charts(), data: null, live: null, poll: null };

// ---------------------------------------------------------------- the list

export async function refreshRuns() {
  try {
    runs.list = (await api("GET", "api/runs")).runs;
  } catch (e) {
    return;
  }
  $("runs-table").tBodies[0].replaceChildren(...runs.list.slice().reverse().map(runRow));
  $("no-runs").hidden = runs.list.length > 0;
  const from = $("from-run"), keep = from.value;
  from.replaceChildren(el("option", { value: "" }, "—"),
    ...runs.list.map((r) => el("option", { value: r.id, selected: r.id === keep }, r.id + " " + r.name)));
}

export function selectedRuns() { return [...runs.selected]; }
// The run the Results tab shows, or null.
export function shownRun() { return view.id; }

// The fraction of the whole time run: a plan's over all its phases.
function fractionOf(r) {
  if (r.state === "done") return 1;
  if (r.progress && typeof r.progress.plan_fraction === "number") return r.progress.plan_fraction;
  if (r.progress && typeof r.progress.fraction === "number") return r.progress.fraction;
  if (r.progress && r.progress.of) return r.progress.output / r.progress.of;
  return r.state === "done" ? 1 : 0;
}

// "phase 3 of 7 (fill), 41 % of the plan's time" or "output 2 of 4, 50 % of the run's time".
function progressWords(r) {
  const p = r.progress;
  if (!p) return "";
  const pct = Math.round(100 * fractionOf(r)) + " %";
  if (p.phase) return "phase " + p.phase + " of " + p.phases + " (" + p.kind + "), " + pct + " of the plan's time";
  return "output " + p.output + " of " + p.of + ", " + pct + " of the run's time";
}

function runRow(r) {
  const active = r.state === "queued" || r.state === "running";
  return el("tr", { "data-run": r.id },
    el("td", {}, el("input", { type: "checkbox", class: "pick", checked: runs.selected.has(r.id),
      onchange: (e) => (e.target.checked ? runs.selected.add(r.id) : runs.selected.delete(r.id)) })),
    el("td", {}, el("a", { href: "#", onclick: (e) => { e.preventDefault(); openRun(r.id); } }, r.id)),
    el("td", {}, r.name),
    el("td", {}, el("span", { class: "state " + r.state }, r.state)),
    el("td", {}, el("progress", { max: 1, value: fractionOf(r) }), " ", progressWords(r)),
    el("td", {}, r.end || ""),
    el("td", {},
      active ? el("button", { class: "stop", onclick: () => stopRun(r.id) }, "Stop") : null,
      !active ? el("button", { class: "delete", onclick: () => deleteRun(r.id) }, "Delete") : null));
}

export async function stopRun(id) {
  try { await api("POST", "api/runs/" + id + "/stop", ""); } catch (e) { alert(e.message); }
  refreshRuns();
}

async function deleteRun(id) {
  if (!confirm("Delete the folder of " + id + " and every file in it?")) return;
  try { await api("DELETE", "api/runs/" + id); } catch (e) { alert(e.message); }
  runs.selected.delete(id);
  refreshRuns();
}

export async function runCase(showProblems) {
  $("run-case").disabled = true;
  try {
    const { id } = await api("POST", "api/runs", caseStore.text);
    await refreshRuns();
    openRun(id);
  } catch (e) {
    if (e.data && e.data.problems) showProblems(e.data.problems);
    $("check-state").textContent = e.message;
  } finally {
    $("run-case").disabled = false;
  }
}

// ---------------------------------------------------------------- one run

export function showTab(name) {
  for (const b of document.querySelectorAll("#tabs button")) b.classList.toggle("active", b.dataset.tab === name);
  for (const s of document.querySelectorAll(".tab")) s.classList.toggle("active", s.id === "tab-" + name);
  if (name === "runs") refreshRuns();
  if (name === "sweeps") loadSweeps();
}

function showRunHead(r) {
  $("run-title").textContent = r.id + (r.name && r.name !== r.id ? " · " + r.name : "");
  const st = $("run-state");
  st.textContent = r.state;
  st.className = "state " + r.state;
  $("run-progress").value = fractionOf(r);
  $("run-progress-text").textContent = r.progress ? progressWords(r) : "";
  $("run-progress-text").title = r.progress ? r.progress.line || "" : "";
  const p = r.progress;
  $("run-progress").dataset.phase = p && p.phase ? p.phase + "/" + p.phases : "";
  $("run-stop").disabled = !(r.state === "queued" || r.state === "running");
  $("run-end").replaceChildren(r.state === "queued" || r.state === "running" ? "" :
    "End: " + (r.end || "—") + (r.message ? " — " + r.message : ""),
  ...(r.warnings || []).map((w) => el("div", { class: "warning" }, "warning: " + w)));
  $("run-report").href = "api/runs/" + r.id + "/report";
  const wb = r.summary && r.summary.water_balance;
  const box = $("run-balance");
  box.replaceChildren();
  if (wb) {
    const keys = Object.keys(wb).filter((k) => typeof wb[k] === "number");
    box.append(el("table", { class: "list balance" },
      el("thead", {}, el("tr", {}, el("th", {}, "water balance" + (wb.unit ? " [" + wb.unit + "]" : "")),
        ...keys.map((k) => el("th", {}, k.replace(/_/g, " "))))),
      el("tbody", {}, el("tr", {}, el("td", {}, ""), ...keys.map((k) => el("td", {}, fmt(wb[k])))))));
    if (wb.residual_is) box.append(el("p", { class: "muted" }, "residual = " + wb.residual_is));
  }
  // The run's own check of its solids and water.
  const bc = r.summary && r.summary.balance_check;
  if (bc && bc.checked) {
    box.append(el("p", { class: bc.ok ? "muted" : "warning" }, bc.ok
      ? "balance check: the solids and the water balance hold"
      : "balance check: " + (bc.warnings || []).join("; ")));
  }
  if (r.summary && r.summary.swells) {
    box.append(el("p", { class: "muted" }, "the column swells towards its steady height: " +
      fmt(100 * r.summary.approach) + " % of the way at the end (no degree of consolidation)"));
  }
}

function clearRun() {
  view.charts.clear();
  clearInterval(view.poll);
  view.poll = null;
  view.live = null;
  for (const id of ["charts", "profile-charts", "files", "run-phases"]) $(id).replaceChildren();
  $("profile-box").hidden = true;
}

export async function openRun(id) {
  showTab("results");
  if (view.source) view.source.close();
  view.source = null;
  view.id = id;
  clearRun();
  const r = await api("GET", "api/runs/" + id);
  if (view.id !== id) return;
  view.run = r;
  showRunHead(r);
  if (r.state !== "queued" && r.state !== "running") return drawResults(r);
  const src = new EventSource("api/runs/" + id + "/events");
  view.source = src;
  const update = (e) => {
    const d = JSON.parse(e.data);
    if (view.id !== id) return;
    if (e.type === "state") view.run.state = d.state;
    if (e.type === "progress") view.run.progress = d;
    // A phase begun: named before its first output.
    if (e.type === "phase") view.run.progress = Object.assign({}, view.run.progress || {},
      { phase: d.phase, phases: d.of, kind: d.kind, plan_fraction: d.plan_fraction });
    if (e.type === "end") Object.assign(view.run, d);
    showRunHead(view.run);
    if (e.type === "end") {
      src.close();
      view.source = null;
      openRun(id);
    }
  };
  for (const t of ["state", "phase", "progress", "end"]) src.addEventListener(t, update);
  startLive(id);
}

// The steps as they arrive: the charts are drawn from the first and grow.
function startLive(id) {
  view.live = { cursor: "", header: null, rows: [], plan: false, busy: false };
  const pull = async () => {
    const live = view.live;
    if (!live || live.busy || view.id !== id) return;
    live.busy = true;
    try {
      const got = await api("GET", "api/runs/" + id + "/steps?cursor=" + encodeURIComponent(live.cursor));
      if (view.live !== live) return;
      live.cursor = got.cursor;
      if (got.header && !live.header) live.header = splitCSV(got.header).concat(got.plan ? ["phase"] : []);
      live.plan = got.plan;
      // The charts keep at most some thousands of points, evenly.
      live.rows = live.rows.concat(got.rows);
      if (live.rows.length > 6000) live.rows = live.rows.filter((_, i) => i % 2 === 0 || i === live.rows.length - 1);
      if (live.header && live.rows.length) {
        view.data = { steps: { header: live.header, rows: live.rows }, phases: [] };
        drawTimeCharts(true);
      }
    } catch (e) { /* the next pull tries again */ } finally { live.busy = false; }
  };
  pull();
  view.poll = setInterval(pull, 700);
}

async function fetchCSV(base, name, files) {
  if (files && !files.includes(name)) return null;
  try { return parseCSV(await api("GET", base + name)); } catch (e) { return null; }
}

function seriesOf(csv, re, label) {
  const i = find(csv, re);
  return i < 0 ? null : { label: label || csv.header[i], values: column(csv, i) };
}

function fileList(base, files, folder) {
  return files.map((f) => el("li", {},
    el("a", { href: base + encodeURIComponent(f.name), download: (folder ? folder + "-" : "") + f.name },
      (folder ? folder + "/" : "") + f.name), " ",
    el("span", { class: "muted" }, f.size < 1024 ? f.size + " B" : (f.size / 1024).toFixed(1) + " kB")));
}

async function drawResults(r) {
  clearInterval(view.poll);
  view.poll = null;
  view.live = null;
  const names = r.files.map((f) => f.name);
  const base = "api/runs/" + r.id + "/files/";
  $("files").replaceChildren(...fileList(base, r.files));
  const [steps, series, profiles, cracks] = await Promise.all(["steps.csv", "timeseries.csv", "profiles.csv",
    "cracks.csv"].map((n) => fetchCSV(base, n, names)));
  let results = null;
  if (names.includes("results.json")) try { results = await api("GET", base + "results.json"); } catch (e) { /* none */ }
  const phaseFolders = await api("GET", "api/runs/" + r.id + "/phases").then((p) => p.phases, () => []);
  if (view.id !== r.id) return;
  // The files of each phase of a plan, under the folder's name.
  for (const p of phaseFolders)
    $("files").append(...fileList("api/runs/" + r.id + "/phases/" + encodeURIComponent(p.folder) + "/files/",
      p.files, p.folder));
  const phases = results && Array.isArray(results.phases) ? results.phases : [];
  view.data = { steps, series, cracks, phases };
  showPhases(phases, r);
  drawTimeCharts(false);
  drawProfiles(profiles);
}

// Settlement from the highest height so far, for a table that has only the
// heights (timeseries.csv): a run's or a plan's from one reference.
function settledFromHighest(h) {
  let top = -Infinity;
  return h.map((v) => (v === null ? null : (top = Math.max(top, v), top - v)));
}

// The phases of a plan where they start: from results.json, or while a
// plan runs from the phase number of each step.
function phaseMarksOf(t, phases) {
  if (phases.length) return phases.map((p, i) => ({ t: p.start, n: i + 1, label: (i + 1) + " " + p.kind }));
  const k = t.header.indexOf("phase");
  if (k < 0) return [];
  const marks = [];
  for (const r of t.rows) if (!marks.length || marks[marks.length - 1].n !== r[k]) marks.push({ t: r[0], n: r[k], label: String(r[k]) });
  const kinds = view.run && view.run.case && view.run.case.phase;
  if (kinds) for (const m of marks) if (kinds[m.n - 1]) m.label = m.n + " " + kinds[m.n - 1].kind;
  return marks;
}

function drawTimeCharts(live) {
  view.charts.clear();
  const box = $("charts");
  box.replaceChildren();
  const { steps, series, cracks, phases } = view.data || {};
  const log = $("log-time").checked;
  const t = steps || series;
  if (!t) {
    box.append(el("p", { class: "muted" }, "This run left no time series."));
    return;
  }
  box.dataset.live = live ? "yes" : "no";
  box.dataset.rows = t.rows.length;
  const time = column(t, 0), tl = t.header[0], tu = unitOf(tl);
  const plan = t.header.includes("phase") || (phases || []).length > 0;
  const marks = phaseMarksOf(t, phases || []);
  const hi = find(t, /^height/);
  const hu = hi >= 0 ? unitOf(t.header[hi]) : "";
  const h = seriesOf(t, /^height/, "height");
  // A plan's steps count the settlement from the highest height of the
  // whole plan so far, never restarting at a phase.
  const s = plan ? seriesOf(t, /^settlement from the highest/, "settlement from the highest height so far")
    : seriesOf(t, /^settlement from the start/, "settlement from the start");
  const chart = (o) => view.charts.time(box, Object.assign({ xLabel: tl, x: time, log, marks }, o));
  if (h) chart({ title: "Height and settlement", yLabel: titled("height, settlement", hu), series: [h, s].filter(Boolean) });
  const u = seriesOf(t, /^degree of consolidation/, "U");
  if (u && u.values.some((v) => v !== null)) chart({ title: "Degree of consolidation U", yLabel: "U", series: [u] });
  const balance = t.header.map((hd, i) => [hd, i]).filter(([hd]) => /outflow|balance|water|evaporat|inflow/i.test(hd));
  if (balance.length) chart({ title: "Water balance", yLabel: titled("water", unitOf(balance[0][0])),
    series: balance.map(([hd, i]) => ({ label: hd.replace(/ \[.*\]/, ""), values: column(t, i) })) });
  if (marks.length) box.append(phaseLegend(marks, tu));
  if (!live && cracks && cracks.rows.length) {
    const ct = column(cracks, 0);
    const depth = seriesOf(cracks, /^crack depth/, "crack depth");
    const c = (o) => view.charts.time(box, Object.assign({ xLabel: cracks.header[0], x: ct, log }, o));
    if (depth) c({ title: "Crack depth", yLabel: titled("crack depth", unitOf(cracks.header[find(cracks, /^crack depth/)])), series: [depth] });
    const vols = cracks.header.map((hd, i) => [hd, i]).filter(([hd]) => /volume|loss/.test(hd));
    if (vols.length) c({ title: "Volumes", yLabel: titled("volume", unitOf(vols[0][0])),
      series: vols.map(([hd, i]) => ({ label: hd.replace(/ \[.*\]/, ""), values: column(cracks, i) })) });
  }
}

export function redrawTimeCharts() { if (view.data) drawTimeCharts(!!view.live); }

// The phases of a plan as results.json tells them, one row each.
function showPhases(phases, r) {
  const box = $("run-phases");
  box.replaceChildren();
  if (!phases.length) return;
  const u = unitsOf(r.summary && r.summary.units) || { length: "", time: "" };
  const b = (x) => (x ? " [" + x + "]" : "");
  const cols = [["kind", "kind"], ["start", "start" + b(u.time)], ["until", "until" + b(u.time)],
    ["end", "end" + b(u.time)], ["start_height", "height at start" + b(u.length)],
    ["final_height", "final height" + b(u.length)], ["settlement", "settlement" + b(u.length)],
    ["solids_placed", "solids placed" + b(u.length)], ["water_released", "water released" + b(u.length)],
    ["end_reason", "end"], ["folder", "folder"]];
  box.append(el("h3", {}, "Phases"), el("table", { class: "list phases" },
    el("thead", {}, el("tr", {}, el("th", {}, "phase"), cols.map(([, label]) => el("th", {}, label)))),
    el("tbody", {}, phases.map((p, i) => el("tr", { class: p.ended_early ? "early" : undefined },
      el("td", {}, String(i + 1)), cols.map(([k]) => el("td", {}, fmt(p[k]))))))));
}

function drawProfiles(profiles) {
  if (!profiles || !profiles.rows.length) return;
  const times = [...new Set(column(profiles, 0))];
  $("profile-box").hidden = false;
  const slider = $("profile-time");
  slider.max = times.length - 1;
  slider.value = times.length - 1;
  const z = find(profiles, /^elevation/);
  // A quantity the run left empty (the pore pressures of a drying column) is not drawn.
  const quantities = [/^void ratio/, /^effective stress/, /^excess pore pressure/].map((re) => find(profiles, re))
    .filter((i) => i >= 0 && profiles.rows.some((r) => r[i] !== null));
  const draw = () => {
    const t = times[Number(slider.value)];
    $("profile-time-text").textContent = fmt(t) + " " + unitOf(profiles.header[0]);
    const rows = profiles.rows.filter((r) => r[0] === t).sort((a, b) => a[z] - b[z]);
    $("profile-charts").replaceChildren(...quantities.map((q) => profileChart(profiles.header[q],
      profiles.header[q], profiles.header[z], rows.map((r) => r[q]), rows.map((r) => r[z]))));
  };
  slider.oninput = draw;
  draw();
}

// ---------------------------------------------------------------- compare

// A case's values by key ("soil.C", "phase.2.until"), each as written out.
function flatten(obj, prefix, out) {
  for (const [k, v] of Object.entries(obj || {})) {
    const key = prefix ? prefix + "." + k : k;
    if (Array.isArray(v) && v.length && v.every((x) => x && typeof x === "object" && !Array.isArray(x)))
      v.forEach((x, i) => flatten(x, key + "." + (i + 1), out));
    else if (v && typeof v === "object" && !Array.isArray(v)) flatten(v, key, out);
    else out[key] = Array.isArray(v) ? JSON.stringify(v).replace(/,/g, ", ") : String(v);
  }
  return out;
}

// The unit of a flattened key in a run's units, from the schema.
function unitOfKey(key, units) {
  const parts = key.split(".");
  const list = parts[0] === "phase" ? ["phase", parts[2]] : parts[0] === "filling" ? ["filling.stage", parts[3]]
    : parts.length === 1 ? ["", parts[0]] : [parts[0], parts[1]];
  const t = caseStore.schema && caseStore.schema.tables.find((x) => x.table === list[0]);
  const k = t && t.keys.find((x) => x.key === list[1]);
  return k ? unitIn(k.unit, unitsOf(units)) : "";
}

const compareCharts = new Charts();

export async function compare(ids) {
  showTab("compare");
  compareCharts.clear();
  $("compare-charts").replaceChildren();
  $("compare-inputs").replaceChildren();
  $("compare-hint").hidden = ids.length >= 2;
  if (ids.length < 2) return;
  const list = await Promise.all(ids.map((id) => api("GET", "api/runs/" + id)));
  const data = await Promise.all(list.map((r) => fetchCSV("api/runs/" + r.id + "/files/", "timeseries.csv",
    r.files.map((f) => f.name))));
  const drawn = list.filter((_, i) => data[i]);
  const csvs = data.filter(Boolean);
  if (drawn.length) {
    // Settlement from one reference for every run: the highest height so
    // far, so a plan's does not restart at each phase.
    const tables = csvs.map((c) => {
      const h = column(c, find(c, /^height/));
      return [column(c, 0), h, settledFromHighest(h)];
    });
    const joined = uPlot.join(tables);
    const first = csvs[0], xLabel = first.header[0], hu = unitOf(first.header[find(first, /^height/)]);
    for (const [title, k, y] of [["Height", 0, titled("height", hu)],
      ["Settlement from the highest height so far", 1, titled("settlement", hu)]]) {
      compareCharts.time($("compare-charts"), { title, xLabel, yLabel: y, x: joined[0], width: 620,
        series: drawn.map((r, i) => ({ label: r.id + " " + r.name, values: joined[1 + 2 * i + k] })) });
    }
  }
  const flat = list.map((r) => flatten(r.case, "", {}));
  const keys = [...new Set(flat.flatMap((f) => Object.keys(f)))]
    .filter((k) => k !== "name" && new Set(flat.map((f) => f[k])).size > 1);
  const table = $("compare-inputs");
  table.append(el("thead", {}, el("tr", {}, el("th", {}, "input"), el("th", {}, "unit"),
    list.map((r) => el("th", { title: r.state }, r.id + " " + r.name)))));
  const units = list.map((r) => (r.case || {}).units);
  table.append(el("tbody", {}, keys.length ? keys.map((k) => el("tr", {}, el("td", {}, k),
    el("td", {}, unitOfKey(k, units.find(Boolean))),
    flat.map((f) => el("td", {}, f[k] === undefined ? "—" : f[k])))) :
    el("tr", {}, el("td", { colspan: list.length + 2 }, "The runs have the same inputs."))));
}

// ---------------------------------------------------------------- sweeps

const sweepCharts = new Charts();

// The units of a sweep from the headers of its summary: "final height [m]",
// "ended early at [day]".
function sweepUnits(summary) {
  if (!summary) return { length: "", time: "" };
  const h = summary.header;
  const of = (re) => unitOf(h.find((x) => re.test(x)) || "");
  return { length: of(/^final height/), time: of(/^(t90|t50|ended early at)/) };
}

async function drawSweep(div, s) {
  const base = "api/sweeps/" + encodeURIComponent(s.name) + "/files/";
  const summary = s.files.includes("summary.csv") ? await fetchCSV(base, "summary.csv") : null;
  const u = sweepUnits(summary);
  if (s.files.includes("bands.csv")) {
    const b = parseCSV(await api("GET", base + "bands.csv"));
    const p = (re) => column(b, find(b, re));
    const band = (title, y, k) => sweepCharts.time(div, { title, xLabel: titled("time", u.time),
      yLabel: titled(y, u.length), x: column(b, 0), width: 620, series: [
        { label: "P10", values: p(new RegExp("^" + k + "p10")), color: "#7aa7f0" },
        { label: "P50", values: p(new RegExp("^" + k + "p50")), color: COLORS[0] },
        { label: "P90", values: p(new RegExp("^" + k + "p90")), color: "#7aa7f0" }] });
    band("Height: P10, P50, P90", "height", "");
    if (find(b, /^settlement p50/) >= 0) band("Settlement from the highest so far: P10, P50, P90", "settlement", "settlement ");
  }
  // A plan's t90 is that of each of its consolidation phases, counted from
  // the phase's start.
  const t90 = await api("GET", "api/sweeps/" + encodeURIComponent(s.name) + "/t90").then((x) => x.phases, () => []);
  for (const ph of t90) {
    const title = "t90 of phase " + ph.phase + " of " + ph.of + " (consolidate, " + fmt(ph.start) + " to " +
      fmt(ph.until) + (u.time ? " " + u.time : "") + "), from the phase's start: " + ph.t90_after_start.length +
      " of " + ph.samples + " samples reached U = 0.9";
    div.append(histogramChart(title, titled("t90 after the phase's start", u.time), ph.t90_after_start));
  }
  for (const f of s.files.filter((n) => /^histogram.*\.svg$/.test(n))) {
    if (t90.length && f === "histogram_t90.svg") continue;
    div.append(el("figure", {}, el("img", { src: base + encodeURIComponent(f), alt: f }),
      el("figcaption", {}, f === "histogram_t90.svg" ? "t90, the time to 90 % consolidation, of each sample"
        : f === "histogram_height.svg" ? "the final height of each sample" : f)));
  }
  div.append(el("p", {}, s.files.filter((n) => /\.(csv|svg|json)$/.test(n)).map((n) =>
    [el("a", { href: base + encodeURIComponent(n), download: n }, n), " "])));
}

async function loadSweeps() {
  const box = $("sweeps");
  let sweeps;
  try { sweeps = (await api("GET", "api/sweeps")).sweeps; } catch (e) { return; }
  sweepCharts.clear();
  box.replaceChildren();
  if (!sweeps.length) box.append(el("p", { class: "muted" }, "No sweeps in the folder of the runs."));
  for (const s of sweeps) {
    const div = el("div", { class: "sweep", "data-sweep": s.name }, el("h3", {}, s.name));
    box.append(div);
    await drawSweep(div, s);
  }
}
