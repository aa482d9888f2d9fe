// The page of slurrysim serve: a case by its tables, checked as it is
// typed; runs watched while they run; their results drawn; runs compared.
"use strict";

// ---------------------------------------------------------------- helpers

const $ = (id) => document.getElementById(id);

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children.flat(Infinity)) if (c !== null && c !== undefined) e.append(c);
  return e;
}

async function api(method, path, body) {
  const r = await fetch(path, { method, body, credentials: "same-origin",
    headers: body === undefined ? {} : { "Content-Type": "application/toml" } });
  const type = r.headers.get("Content-Type") || "";
  const data = type.startsWith("application/json") ? await r.json() : await r.text();
  if (!r.ok) {
    const e = new Error((data && data.error) || r.status + " " + r.statusText);
    e.data = data;
    throw e;
  }
  return data;
}

// A CSV file of the run folder: its header and its rows as numbers (an
// empty cell is null).
function parseCSV(text) {
  const lines = text.split("\n").filter((l) => l.length);
  const header = splitCSV(lines.shift());
  const rows = lines.map((l) => l.split(",").map((c) => (c === "" ? null : Number(c))));
  return { header, rows };
}

// The cells of a line; a quoted cell may hold commas.
function splitCSV(line) {
  const cells = [];
  let cell = "", quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted && c === '"' && line[i + 1] === '"') { cell += '"'; i++; }
    else if (c === '"') quoted = !quoted;
    else if (c === "," && !quoted) { cells.push(cell); cell = ""; }
    else cell += c;
  }
  cells.push(cell);
  return cells;
}

function column(csv, i) { return csv.rows.map((r) => r[i]); }
function find(csv, re) { return csv.header.findIndex((h) => re.test(h)); }

function fmt(x) {
  if (x === null || x === undefined || Number.isNaN(x)) return "—";
  if (typeof x !== "number") return String(x);
  return Math.abs(x) >= 1e-3 && Math.abs(x) < 1e6 || x === 0 ? String(+x.toPrecision(6)) : x.toExponential(4);
}

// ---------------------------------------------------------------- the case form

// The tables of a case file, the unit of each value (by the case's units
// label) and what it is.
const SCHEMA = [
  { table: "", title: "Case", fields: [
    ["name", "text", "", "names the run (default: the run's number)"],
    ["units", "text", "", "stress, length, time, e.g. kPa, m, day"]] },
  { table: "soil", title: "Soil", fields: [
    ["A1", "number", "", "compression law e = A1 (s + Z1)^B1"], ["B1", "number", "", "its exponent, negative"],
    ["Z1", "number", "stress", "stress offset, > 0"], ["C", "number", "length/time", "permeability law k = C e^D"],
    ["D", "number", "", "its exponent"], ["GS", "number", "", "specific gravity of the solids"],
    ["GW", "number", "stress/length", "unit weight of water"], ["ME", "number", "", "the run stops at this void ratio"]] },
  { table: "layer", title: "Layer", fields: [["H0", "number", "length", "initial height of the slurry"]] },
  { table: "top", title: "Top", fields: [
    ["type", ["surcharge", "evaporation"], "", ""], ["LT", "number", "stress", "surcharge (surcharge top)"],
    ["VT", "number", "length/time", "evaporation rate (evaporation top)"]] },
  { table: "bottom", title: "Bottom", fields: [
    ["type", ["impervious", "pervious", "pressure-head", "velocity"], "", ""],
    ["HB", "number", "length", "pressure head (pressure-head bottom)"],
    ["VB", "number", "length/time", "water velocity (velocity bottom)"]] },
  { table: "filling.stage", title: "Filling stages", stages: true, fields: [
    ["begin", "number", "time", "a stage at a rate: its begin"], ["end", "number", "time", "its end"],
    ["rate", "number", "length/time", "nominal height per time"],
    ["at", "number", "time", "or a height placed at once: when"], ["height", "number", "length", "nominal height"]] },
  { table: "desiccation", title: "Desiccation", fields: [
    ["A2", "number", "", "3-D shrinkage law e = A2 s'^B2"], ["B2", "number", "", "its exponent"],
    ["a", "number", "", "cracking function"], ["b", "number", "", ""], ["c", "number", "", ""], ["d", "number", "", ""],
    ["ETA", "number", "", "crack-wall loss"]] },
  { table: "crust", title: "Crust", fields: [["CV", "number", "", "crust void ratio (0: none reported)"]] },
  { table: "initial", title: "Initial column (continuation)", fields: [
    ["from", "text", "", "an earlier run's folder, from this run's own: ../run-0001"], ["profile", "array", "", "[[e, z], ...] bottom first"]] },
  { table: "time", title: "Times", fields: [
    ["start", "number", "time", "default 0"], ["outputs", "array", "time", "ascending, at most 50"],
    ["max_step", "number", "time", "largest time step"]] },
  { table: "phase", title: "Deposition plan: phases", list: "phase", fields: [
    ["kind", ["fill", "consolidate", "dry"], "", "what the phase does"],
    ["until", "number", "time", "the time the phase ends"],
    ["rate", "number", "length/time", "nominal height per time (or volume_rate)", "fill"],
    ["volume_rate", "number", "length³/time", "slurry volume per time, over the pond's area", "fill"],
    ["evaporation", "number", "length/time", "evaporation rate at the top", "dry"],
    ["surcharge", "number", "stress", "load on the top, default 0", "consolidate"]],
    top: [["on_early_end", ["stop", "continue"], "", "after a phase that ends before its until (default stop)"]] },
  { table: "pond", title: "Pond (a plan's volume_rate)", fields: [
    ["area", "array", "length; length²", "[[elevation, area], ...] elevations rising"]] },
];

// The tables repeated as a list of their own: [[filling.stage]], [[phase]].
function isList(t) { return t.stages || t.list; }

const caseState = { model: {}, lists: { "filling.stage": [], phase: [] }, extra: {}, checkSeq: 0, fromForm: false };

function unitsOf(label) {
  const p = (label || "").split(",").map((s) => s.trim());
  return p.length === 3 && p.every((s) => s) ? { stress: p[0], length: p[1], time: p[2] } : null;
}

function unitText(kind) {
  const u = unitsOf(caseState.model["units"]);
  if (!kind || !u) return kind ? kind : "";
  return kind.replace(/stress|length|time/g, (w) => u[w]);
}

function fieldId(table, key, stage) { return "f-" + (table || "top-level") + (stage ? "-" + stage : "") + "-" + key; }
function modelKey(table, key) { return table ? table + "." + key : key; }

function input(table, key, type, stage) {
  const item = stage ? caseState.lists[table][stage - 1] : null;
  const value = item ? item[key] || "" : caseState.model[modelKey(table, key)] || "";
  const onInput = (e) => {
    if (item) item[key] = e.target.value;
    else caseState.model[modelKey(table, key)] = e.target.value;
    if (key === "units") refreshUnits();
    formChanged();
    // A phase shows the keys of its kind.
    if (item && table === "phase" && key === "kind") buildForm();
  };
  if (Array.isArray(type)) {
    return el("select", { id: fieldId(table, key, stage), name: modelKey(table, key), onchange: onInput },
      el("option", { value: "" }, "—"),
      type.map((t) => el("option", { value: t, selected: t === value }, t)));
  }
  return el("input", { id: fieldId(table, key, stage), name: modelKey(table, key), value,
    inputmode: type === "number" ? "decimal" : undefined, oninput: onInput });
}

// The keys of a list's item that it takes: a phase those of its kind.
function itemFields(t, item) {
  return t.fields.filter((f) => !f[4] || !item.kind || f[4] === item.kind);
}

function fieldRow(table, [key, type, unit, hint], stage) {
  return el("div", { class: "field", "data-field": fieldId(table, key, stage) },
    el("label", { for: fieldId(table, key, stage) }, key),
    input(table, key, type, stage),
    el("span", { class: "unit", "data-unit": unit }, unitText(unit)),
    el("span", { class: "hint" }, hint));
}

function buildForm() {
  const form = $("case-form");
  form.replaceChildren();
  for (const t of SCHEMA) {
    const fs = el("fieldset", { "data-table": t.table || "top-level" }, el("legend", {}, t.title || t.table));
    if (isList(t)) {
      const list = caseState.lists[t.table], word = t.stages ? "stage" : "phase";
      for (const f of t.top || []) fs.append(fieldRow("", f));
      list.forEach((item, i) => {
        fs.append(el("div", { class: "stage", "data-item": t.table + "-" + (i + 1) },
          el("div", { class: "muted" }, word + " " + (i + 1) + " ",
            el("button", { type: "button", class: "remove", onclick: () => { list.splice(i, 1); buildForm(); formChanged(); } },
              "remove")), itemFields(t, item).map((f) => fieldRow(t.table, f, i + 1))));
      });
      fs.append(el("button", { type: "button", id: "add-" + word,
        onclick: () => { list.push({}); buildForm(); formChanged(); } }, "add a " + word));
    } else {
      for (const f of t.fields) fs.append(fieldRow(t.table, f));
    }
    form.append(fs);
  }
  // Tables the form does not know (newer ones) stay in the TOML as they are.
  const extra = Object.keys(caseState.extra);
  if (extra.length) form.append(el("fieldset", {}, el("legend", {}, "Other tables"),
    el("p", { class: "muted" }, extra.join(", ") + ": edit them in the TOML")));
}

function refreshUnits() {
  for (const u of document.querySelectorAll("#case-form .unit")) u.textContent = unitText(u.dataset.unit);
}

// ---------------------------------------------------------------- TOML both ways

function tomlValue(type, text) {
  const t = text.trim();
  if (Array.isArray(type) || type === "text") return JSON.stringify(t);
  if (type === "array") return t.startsWith("[") ? t : "[" + t + "]";
  return t;
}

function toTOML() {
  const out = [];
  const m = caseState.model;
  const tables = new Map();
  const given = (v) => v !== undefined && String(v).trim() !== "";
  const top = [];
  for (const t of SCHEMA) {
    // The keys of the top level a list's fieldset shows (on_early_end).
    for (const [key, type] of t.top || []) if (given(m[key])) top.push(key + " = " + tomlValue(type, String(m[key])));
    if (isList(t)) continue;
    const lines = [];
    for (const [key, type] of t.fields) {
      const v = m[modelKey(t.table, key)];
      if (given(v)) lines.push(key + " = " + tomlValue(type, String(v)));
    }
    tables.set(t.table, lines);
  }
  out.push(...tables.get(""), ...top);
  for (const t of SCHEMA) {
    if (t.table === "") continue;
    if (isList(t)) {
      for (const s of caseState.lists[t.table]) {
        out.push("", "[[" + t.table + "]]");
        for (const [key, type] of itemFields(t, s))
          if (given(s[key])) out.push(key + " = " + tomlValue(type, String(s[key])));
      }
      continue;
    }
    const lines = tables.get(t.table);
    if (lines.length) out.push("", "[" + t.table + "]", ...lines);
  }
  for (const [name, value] of Object.entries(caseState.extra)) out.push("", ...jsonTable(name, value));
  return out.join("\n") + "\n";
}

function jsonTable(name, obj) {
  const lines = ["[" + name + "]"], nested = [];
  for (const [k, v] of Object.entries(obj)) {
    if (v && typeof v === "object" && !Array.isArray(v)) nested.push("", ...jsonTable(name + "." + k, v));
    else lines.push(k + " = " + JSON.stringify(v));
  }
  return lines.concat(nested);
}

// The form from a checked case (the case in case-file form).
function fromCase(c) {
  const m = {}, known = new Set(SCHEMA.map((t) => t.table.split(".")[0]));
  const text = (v) => (Array.isArray(v) ? JSON.stringify(v).replace(/,/g, ", ") : String(v));
  for (const t of SCHEMA) {
    for (const [key] of t.top || []) if (c[key] !== undefined) m[key] = text(c[key]);
    if (isList(t)) continue;
    const src = t.table ? c[t.table] : c;
    if (!src) continue;
    for (const [key] of t.fields) if (src[key] !== undefined) m[modelKey(t.table, key)] = text(src[key]);
  }
  // The name a case takes from its file is no name of its own.
  if (m.name === "case") delete m.name;
  caseState.model = m;
  const items = (list) => (list || []).map((s) => Object.fromEntries(
    Object.entries(s).map(([k, v]) => [k, String(v)])));
  caseState.lists = { "filling.stage": items((c.filling || {}).stage), phase: items(c.phase) };
  caseState.extra = {};
  for (const [k, v] of Object.entries(c))
    if (!known.has(k) && v && typeof v === "object" && !Array.isArray(v)) caseState.extra[k] = v;
}

let checkTimer = null;
function formChanged() {
  caseState.fromForm = true;
  $("toml").value = toTOML();
  scheduleCheck();
}

function scheduleCheck() {
  clearTimeout(checkTimer);
  $("check-state").textContent = "checking…";
  checkTimer = setTimeout(check, 250);
}

// Problems read "case.toml:12: [soil] C = -1: ...", "case.toml: [layer]: ...",
// "case.toml:38: [[filling.stage]] 1 rate = -1: ...", "case.toml:40: [[phase]] 2 (fill) until = 5: ...",
// "case.toml:40: [[phase]] 2 (dry): needs ..." or "case.toml:5: units = ...".
function problemField(p) {
  const rest = p.replace(/^[^:]*:(\d+:)? /, "");
  let m;
  if ((m = rest.match(/^\[\[([\w.]+)\]\] (\d+)(?: \(\w+\))?(?: (\w+)|:)/)))
    return m[3] ? fieldId(m[1], m[3], Number(m[2])) : "item:" + m[1] + "-" + m[2];
  if ((m = rest.match(/^\[([\w.]+)\] (\w+)/))) return fieldId(m[1], m[2]);
  if ((m = rest.match(/^\[([\w.]+)\]:/))) return "table:" + m[1];
  if ((m = rest.match(/^(\w+)( =|:)/))) return fieldId("", m[1]);
  return null;
}

function showProblems(problems) {
  for (const e of document.querySelectorAll("#case-form .field.bad")) e.classList.remove("bad");
  for (const e of document.querySelectorAll("#case-form .problem")) e.remove();
  const general = [];
  for (const p of problems) {
    const id = problemField(p);
    const text = p.replace(/^[^:]*:(\d+:)? /, "");
    let box = id && document.querySelector('[data-field="' + id + '"]');
    if (!box && id && id.startsWith("table:")) box = document.querySelector('fieldset[data-table="' + id.slice(6) + '"]');
    // A key of an item the form does not show, or the item as a whole.
    if (!box && id) {
      const item = id.startsWith("item:") ? id.slice(5) : (id.match(/^f-([\w.]+-\d+)-\w+$/) || [])[1];
      if (item) box = document.querySelector('[data-item="' + item + '"]');
    }
    if (box) {
      box.classList.add("bad");
      box.append(el("div", { class: "problem" }, text));
    } else {
      general.push(p);
    }
  }
  const all = $("case-problems");
  all.hidden = general.length === 0;
  all.replaceChildren(...general.map((p) => el("div", {}, p)));
}

async function check() {
  const seq = ++caseState.checkSeq;
  let answer;
  try {
    answer = await api("POST", "api/check", $("toml").value);
  } catch (e) {
    $("check-state").textContent = e.message;
    return;
  }
  if (seq !== caseState.checkSeq) return;
  if (answer.valid && !caseState.fromForm) {
    fromCase(answer.case);
    buildForm();
  }
  caseState.fromForm = false;
  showProblems(answer.problems || []);
  $("check-state").textContent = answer.valid ? "valid" : answer.problems.length + " problem" +
    (answer.problems.length === 1 ? "" : "s");
  $("check-state").className = answer.valid ? "muted" : "bad";
  $("run-case").disabled = !answer.valid;
  showDerived(answer);
}

function showDerived(answer) {
  const box = $("derived");
  const d = answer.derived;
  if (!answer.valid || !d || typeof d !== "object" || !Object.keys(d).length) {
    box.className = "muted";
    box.textContent = answer.valid ? "This program's check gives no derived values." :
      "The derived values of a valid case appear here.";
    return;
  }
  box.className = "";
  box.replaceChildren(el("table", { class: "list" }, Object.entries(d).map(([k, v]) => {
    const value = v && typeof v === "object" ? v.value : v;
    const unit = v && typeof v === "object" ? v.unit || "" : "";
    const what = v && typeof v === "object" ? v.meaning || v.description || "" : "";
    return el("tr", {}, el("td", {}, k), el("td", {}, fmt(value) + (unit ? " " + unit : "")),
      el("td", { class: "muted" }, what));
  })));
}

async function loadTemplates() {
  const { templates } = await api("GET", "api/templates");
  const sel = $("template");
  sel.replaceChildren(el("option", { value: "" }, "a template…"),
    ...templates.map((t) => el("option", { value: t.name, title: t.summary }, t.name)));
  sel.onchange = () => {
    const t = templates.find((x) => x.name === sel.value);
    if (!t) return;
    $("toml").value = t.text;
    caseState.fromForm = false;
    scheduleCheck();
    sel.value = "";
  };
}

// ---------------------------------------------------------------- runs

const runsState = { runs: [], selected: new Set() };

async function refreshRuns() {
  try {
    runsState.runs = (await api("GET", "api/runs")).runs;
  } catch (e) {
    return;
  }
  const body = $("runs-table").tBodies[0];
  body.replaceChildren(...runsState.runs.slice().reverse().map(runRow));
  $("no-runs").hidden = runsState.runs.length > 0;
  const from = $("from-run");
  const keep = from.value;
  from.replaceChildren(el("option", { value: "" }, "—"),
    ...runsState.runs.map((r) => el("option", { value: r.id, selected: r.id === keep }, r.id + " " + r.name)));
}

function progressOf(r) {
  if (r.progress && r.progress.of) return r.progress.output / r.progress.of;
  return r.state === "done" ? 1 : 0;
}

function runRow(r) {
  const active = r.state === "queued" || r.state === "running";
  return el("tr", { "data-run": r.id },
    el("td", {}, el("input", { type: "checkbox", class: "pick", checked: runsState.selected.has(r.id),
      onchange: (e) => (e.target.checked ? runsState.selected.add(r.id) : runsState.selected.delete(r.id)) })),
    el("td", {}, el("a", { href: "#", onclick: (e) => { e.preventDefault(); openRun(r.id); } }, r.id)),
    el("td", {}, r.name),
    el("td", {}, el("span", { class: "state " + r.state }, r.state)),
    el("td", {}, el("progress", { max: 1, value: progressOf(r) }),
      " ", r.progress ? r.progress.output + " of " + r.progress.of : ""),
    el("td", {}, r.end || ""),
    el("td", {},
      active ? el("button", { class: "stop", onclick: () => stopRun(r.id) }, "Stop") : null,
      !active ? el("button", { class: "delete", onclick: () => deleteRun(r.id) }, "Delete") : null));
}

async function stopRun(id) {
  try { await api("POST", "api/runs/" + id + "/stop", ""); } catch (e) { alert(e.message); }
  refreshRuns();
}

async function deleteRun(id) {
  if (!confirm("Delete the folder of " + id + " and every file in it?")) return;
  try { await api("DELETE", "api/runs/" + id); } catch (e) { alert(e.message); }
  runsState.selected.delete(id);
  refreshRuns();
}

async function runCase() {
  $("run-case").disabled = true;
  try {
    const { id } = await api("POST", "api/runs", $("toml").value);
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

const view = { id: null, source: null, run: null, plots: [], profiles: null };

function showTab(name) {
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
  $("run-progress").value = progressOf(r);
  $("run-progress-text").textContent = r.progress ? r.progress.line : "";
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
}

async function openRun(id) {
  showTab("results");
  if (view.source) view.source.close();
  view.id = id;
  clearCharts();
  const r = await api("GET", "api/runs/" + id);
  view.run = r;
  showRunHead(r);
  if (r.state === "queued" || r.state === "running") {
    const src = new EventSource("api/runs/" + id + "/events");
    view.source = src;
    const update = (e) => {
      const d = JSON.parse(e.data);
      if (view.id !== id) return;
      if (e.type === "state") view.run.state = d.state;
      if (e.type === "progress") view.run.progress = d;
      if (e.type === "end") Object.assign(view.run, d);
      showRunHead(view.run);
      if (e.type === "end") {
        src.close();
        view.source = null;
        openRun(id);
      }
    };
    for (const t of ["state", "progress", "end"]) src.addEventListener(t, update);
    return;
  }
  await drawResults(r);
}

function clearCharts() {
  for (const p of view.plots) p.destroy();
  view.plots = [];
  $("charts").replaceChildren();
  $("profile-charts").replaceChildren();
  $("profile-box").hidden = true;
  $("files").replaceChildren();
  $("run-phases").replaceChildren();
}

const COLORS = ["#1f6feb", "#d73a49", "#2da44e", "#bf8700", "#8250df", "#0a7f8f", "#cf222e", "#57606a"];

// The start of each phase of a plan as a dashed vertical line with its
// number and kind; the chart's holder tells how many it drew.
function phaseMarks(marks, holder) {
  return { hooks: { draw: [(u) => {
    const ctx = u.ctx, { left, top, width, height } = u.bbox, px = uPlot.pxRatio || 1;
    let drawn = 0;
    const rows = [];  // the right end of the last label on each line
    ctx.save();
    ctx.strokeStyle = "#8c959f";
    ctx.fillStyle = "#57606a";
    ctx.lineWidth = px;
    ctx.setLineDash([4 * px, 3 * px]);
    ctx.font = Math.round(11 * px) + "px system-ui, sans-serif";
    for (const m of marks) {
      if (u.scales.x.distr === 3 && !(m.t > 0)) continue;
      const x = Math.round(u.valToPos(m.t, "x", true));
      if (!(x >= left && x <= left + width)) continue;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + height);
      ctx.stroke();
      // A label that would run into the one before goes a line lower.
      const w = ctx.measureText(m.label).width;
      let row = rows.findIndex((right) => x + 3 * px > right);
      if (row < 0) row = rows.push(0) - 1;
      rows[row] = x + 3 * px + w + 4 * px;
      ctx.fillText(m.label, x + 3 * px, top + (12 + 13 * row) * px);
      drawn++;
    }
    ctx.restore();
    holder.dataset.phaseMarks = drawn;
  }] } };
}

// A chart of series over one x; `log` draws x on a log scale (x > 0 only);
// `marks` the phases of a plan.
function chart(box, title, xLabel, yLabel, x, series, log, marks) {
  let xs = x, ys = series.map((s) => s.values);
  if (log) {
    const keep = x.map((v) => v > 0);
    xs = x.filter((_, i) => keep[i]);
    ys = ys.map((v) => v.filter((_, i) => keep[i]));
  }
  const holder = el("div", { class: "chart", "data-chart": title }, el("h4", {}, title));
  box.append(holder);
  const opts = {
    width: Math.max(520, Math.min(760, holder.clientWidth - 10 || 560)), height: 300,
    scales: { x: { time: false, distr: log ? 3 : 1 } },
    axes: [{ label: xLabel }, { label: yLabel, size: 70 }],
    series: [{ label: xLabel, value: (u, v) => fmt(v) }].concat(series.map((s, i) => ({
      label: s.label, stroke: s.color || COLORS[i % COLORS.length], width: 1.5,
      dash: s.dash, value: (u, v) => fmt(v), spanGaps: true }))),
    cursor: { drag: { x: true, y: true } },
    plugins: marks && marks.length ? [phaseMarks(marks, holder)] : [],
  };
  const plot = new uPlot(opts, [xs, ...ys], holder);
  view.plots.push(plot);
  return plot;
}

async function fetchCSV(base, name, files) {
  if (files && !files.includes(name)) return null;
  try { return parseCSV(await api("GET", base + name)); } catch (e) { return null; }
}

function seriesOf(csv, re, label) {
  const i = find(csv, re);
  return i < 0 ? null : { label: label || csv.header[i], values: column(csv, i) };
}

async function drawResults(r) {
  const names = r.files.map((f) => f.name);
  const base = "api/runs/" + r.id + "/files/";
  $("files").replaceChildren(...r.files.map((f) => el("li", {},
    el("a", { href: base + encodeURIComponent(f.name), download: f.name }, f.name), " ",
    el("span", { class: "muted" }, f.size < 1024 ? f.size + " B" : (f.size / 1024).toFixed(1) + " kB"))));
  const [steps, series, profiles, cracks] = await Promise.all(["steps.csv", "timeseries.csv", "profiles.csv",
    "cracks.csv"].map((n) => fetchCSV(base, n, names)));
  let results = null;
  if (names.includes("results.json")) try { results = await api("GET", base + "results.json"); } catch (e) { /* none */ }
  if (view.id !== r.id) return;
  const phases = results && Array.isArray(results.phases) ? results.phases : [];
  view.data = { steps, series, profiles, cracks, phases };
  showPhases(phases, r);
  drawTimeCharts();
  drawProfiles(profiles);
}

function drawTimeCharts() {
  for (const p of view.plots) p.destroy();
  view.plots = [];
  $("charts").replaceChildren();
  const { steps, series, cracks } = view.data || {};
  const log = $("log-time").checked;
  const box = $("charts");
  const t = steps || series;
  if (!t) {
    box.append(el("p", { class: "muted" }, "This run left no time series."));
    return;
  }
  const time = column(t, 0), tl = t.header[0];
  const unitOf = (h) => ((h.match(/\[(.*)\]/) || [])[1] || "");
  // A plan's charts run over the whole plan, each phase marked where it starts.
  const marks = (view.data.phases || []).map((p, i) => ({ t: p.start, label: (i + 1) + " " + p.kind }));
  const h = seriesOf(t, /^height/, "height"), s = seriesOf(t, /^settlement from the start/, "settlement");
  if (h) chart(box, "Height and settlement", tl, unitOf(t.header[find(t, /^height/)]), time,
    [h, s].filter(Boolean), log, marks);
  const u = seriesOf(t, /^degree of consolidation/, "U");
  if (u && u.values.some((v) => v !== null)) chart(box, "Degree of consolidation U", tl, "U", time, [u], log, marks);
  // The water balance: every column of the outflows and the balance.
  const balance = t.header.map((hd, i) => [hd, i]).filter(([hd]) =>
    /outflow|balance|water|evaporat|inflow/i.test(hd));
  if (balance.length) chart(box, "Water balance", tl, unitOf(balance[0][0]), time,
    balance.map(([hd, i]) => ({ label: hd.replace(/ \[.*\]/, ""), values: column(t, i) })), log, marks);
  if (cracks && cracks.rows.length) {
    const ct = column(cracks, 0);
    const depth = seriesOf(cracks, /^crack depth/, "crack depth");
    if (depth) chart(box, "Crack depth", cracks.header[0], unitOf(cracks.header[1]), ct, [depth], log);
    const vols = cracks.header.map((hd, i) => [hd, i]).filter(([hd]) => /volume|loss/.test(hd));
    if (vols.length) chart(box, "Volumes", cracks.header[0], unitOf(vols[0][0]), ct,
      vols.map(([hd, i]) => ({ label: hd.replace(/ \[.*\]/, ""), values: column(cracks, i) })), log);
  }
}

// The phases of a plan as results.json tells them, one row each.
function showPhases(phases, r) {
  const box = $("run-phases");
  box.replaceChildren();
  if (!phases.length) return;
  const u = unitsOf(r.summary && r.summary.units) || { length: "", time: "" };
  const bracket = (x) => (x ? " [" + x + "]" : "");
  const cols = [["kind", "kind"], ["start", "start" + bracket(u.time)], ["until", "until" + bracket(u.time)],
    ["end", "end" + bracket(u.time)], ["start_height", "height at start" + bracket(u.length)],
    ["final_height", "final height" + bracket(u.length)], ["settlement", "settlement" + bracket(u.length)],
    ["solids_placed", "solids placed" + bracket(u.length)], ["water_released", "water released" + bracket(u.length)],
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
  const plots = [];
  const draw = () => {
    for (const p of plots) p.destroy();
    plots.length = 0;
    $("profile-charts").replaceChildren();
    const t = times[Number(slider.value)];
    $("profile-time-text").textContent = fmt(t) + " " + ((profiles.header[0].match(/\[(.*)\]/) || [])[1] || "");
    const rows = profiles.rows.filter((r) => r[0] === t).sort((a, b) => a[z] - b[z]);
    for (const q of quantities) {
      const holder = el("div", { class: "chart", "data-chart": profiles.header[q] }, el("h4", {}, profiles.header[q]));
      $("profile-charts").append(holder);
      plots.push(new uPlot({ width: 400, height: 280, scales: { x: { time: false } },
        axes: [{ label: profiles.header[z] }, { label: profiles.header[q], size: 70 }],
        series: [{ label: "elevation", value: (u, v) => fmt(v) },
          { label: profiles.header[q].replace(/ \[.*\]/, ""), stroke: COLORS[0], width: 1.5, points: { show: true, size: 4 },
            value: (u, v) => fmt(v) }] },
      [rows.map((r) => r[z]), rows.map((r) => r[q])], holder));
    }
  };
  slider.oninput = draw;
  draw();
  view.profilePlots = plots;
}

// ---------------------------------------------------------------- compare

function flatten(obj, prefix, out) {
  for (const [k, v] of Object.entries(obj || {})) {
    const key = prefix ? prefix + "." + k : k;
    if (v && typeof v === "object" && !Array.isArray(v)) flatten(v, key, out);
    else out[key] = JSON.stringify(v);
  }
  return out;
}

const comparePlots = [];
async function compare(ids) {
  showTab("compare");
  for (const p of comparePlots) p.destroy();
  comparePlots.length = 0;
  $("compare-charts").replaceChildren();
  $("compare-inputs").replaceChildren();
  $("compare-hint").hidden = ids.length >= 2;
  if (ids.length < 2) return;
  const runs = await Promise.all(ids.map((id) => api("GET", "api/runs/" + id)));
  const data = await Promise.all(runs.map((r) => fetchCSV("api/runs/" + r.id + "/files/", "timeseries.csv",
    r.files.map((f) => f.name))));
  const drawn = runs.filter((_, i) => data[i]);
  const tables = data.filter(Boolean).map((c) => [column(c, 0), column(c, find(c, /^height/)),
    column(c, find(c, /^settlement from the start/))]);
  if (drawn.length) {
    // One x for every run: the union of their output times.
    const joined = uPlot.join(tables.map((t) => [t[0], t[1], t[2]]));
    for (const [title, k] of [["Height", 0], ["Settlement", 1]]) {
      const holder = el("div", { class: "chart", "data-chart": title }, el("h4", {}, title + " of each run"));
      $("compare-charts").append(holder);
      const ys = drawn.map((_, i) => joined[1 + 2 * i + k]);
      comparePlots.push(new uPlot({ width: 620, height: 300, scales: { x: { time: false } },
        axes: [{ label: data.find(Boolean).header[0] }, { label: title.toLowerCase(), size: 70 }],
        series: [{ label: "time", value: (u, v) => fmt(v) }].concat(drawn.map((r, i) => ({
          label: r.id + " " + r.name, stroke: COLORS[i % COLORS.length], width: 1.5, spanGaps: true,
          value: (u, v) => fmt(v) }))) }, [joined[0], ...ys], holder));
    }
  }
  const flat = runs.map((r) => flatten(r.case, "", {}));
  const keys = [...new Set(flat.flatMap((f) => Object.keys(f)))].sort()
    .filter((k) => k !== "name" && new Set(flat.map((f) => f[k])).size > 1);
  const table = $("compare-inputs");
  table.append(el("thead", {}, el("tr", {}, el("th", {}, "input"), runs.map((r) => el("th", {}, r.id + " " + r.name)))));
  table.append(el("tbody", {}, keys.length ? keys.map((k) => el("tr", {}, el("td", {}, k),
    flat.map((f) => el("td", {}, f[k] === undefined ? "—" : f[k])))) :
    el("tr", {}, el("td", { colspan: runs.length + 1 }, "The runs have the same inputs."))));
  for (const r of runs) table.tHead.rows[0].cells[runs.indexOf(r) + 1].title = r.state;
}

// ---------------------------------------------------------------- sweeps

const sweepPlots = [];
async function loadSweeps() {
  const box = $("sweeps");
  let sweeps;
  try { sweeps = (await api("GET", "api/sweeps")).sweeps; } catch (e) { return; }
  for (const p of sweepPlots) p.destroy();
  sweepPlots.length = 0;
  box.replaceChildren();
  if (!sweeps.length) box.append(el("p", { class: "muted" }, "No sweeps in the folder of the runs."));
  for (const s of sweeps) {
    const base = "api/sweeps/" + encodeURIComponent(s.name) + "/files/";
    const div = el("div", { class: "sweep" }, el("h3", {}, s.name));
    box.append(div);
    if (s.files.includes("bands.csv")) {
      const b = parseCSV(await api("GET", base + "bands.csv"));
      const t = column(b, 0);
      const p10 = column(b, find(b, /^p10/)), p50 = column(b, find(b, /^p50/)), p90 = column(b, find(b, /^p90/));
      const holder = el("div", { class: "chart", "data-chart": "bands" }, el("h4", {}, "Height: P10, P50, P90"));
      div.append(holder);
      sweepPlots.push(new uPlot({ width: 620, height: 300, scales: { x: { time: false } },
        axes: [{ label: b.header[0] }, { label: "height", size: 70 }],
        bands: [{ series: [3, 1], fill: "rgba(31,111,235,0.15)" }],
        series: [{ label: "time", value: (u, v) => fmt(v) },
          { label: "P10", stroke: "#7aa7f0", value: (u, v) => fmt(v) },
          { label: "P50", stroke: COLORS[0], width: 2, value: (u, v) => fmt(v) },
          { label: "P90", stroke: "#7aa7f0", value: (u, v) => fmt(v) }] }, [t, p10, p50, p90], holder));
    }
    for (const f of s.files.filter((n) => /^histogram.*\.svg$/.test(n)))
      div.append(el("img", { src: base + encodeURIComponent(f), alt: f, title: f }));
    div.append(el("p", {}, s.files.filter((n) => /\.(csv|svg)$/.test(n)).map((n) =>
      [el("a", { href: base + encodeURIComponent(n), download: n }, n), " "])));
  }
}

// ---------------------------------------------------------------- start

function start() {
  for (const b of document.querySelectorAll("#tabs button")) b.onclick = () => {
    showTab(b.dataset.tab);
    if (b.dataset.tab === "compare") compare([...runsState.selected]);
  };
  $("toml").addEventListener("input", () => { caseState.fromForm = false; scheduleCheck(); });
  $("run-case").onclick = runCase;
  $("run-stop").onclick = () => view.id && stopRun(view.id);
  $("log-time").onchange = drawTimeCharts;
  $("compare-selected").onclick = () => compare([...runsState.selected]);
  $("from-run").onchange = async () => {
    const id = $("from-run").value;
    if (!id) return;
    const r = await api("GET", "api/runs/" + id);
    $("toml").value = r.toml;
    caseState.fromForm = false;
    scheduleCheck();
  };
  api("GET", "api/version").then((v) => ($("version").textContent = "slurrysim " + v.version));
  buildForm();
  loadTemplates();
  refreshRuns();
  setInterval(() => { if ($("tab-runs").classList.contains("active")) refreshRuns(); }, 2000);
}

start();
