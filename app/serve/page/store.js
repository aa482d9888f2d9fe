// The page's shared ground: the API, the case's text with where each of its
// keys stands (as the last check found it), and small helpers.

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children.flat(Infinity)) if (c !== null && c !== undefined && c !== false) e.append(c);
  return e;
}

export async function api(method, path, body) {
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

// A CSV file of a run folder: its header and its rows as numbers (an empty
// cell is null).
export function parseCSV(text) {
  const lines = text.split("\n").filter((l) => l.length);
  const header = splitCSV(lines.shift() || "");
  const rows = lines.map((l) => l.split(",").map((c) => (c === "" ? null : Number(c))));
  return { header, rows };
}

// The cells of a line; a quoted cell may hold commas.
export function splitCSV(line) {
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

export function column(csv, i) { return csv.rows.map((r) => (i < 0 ? null : r[i])); }
export function find(csv, re) { return csv.header.findIndex((h) => re.test(h)); }
// "height [m]" gives "m".
export function unitOf(header) { return ((header || "").match(/\[(.*)\]/) || [])[1] || ""; }

export function fmt(x) {
  if (x === null || x === undefined || Number.isNaN(x)) return "—";
  if (typeof x !== "number") return String(x);
  return (Math.abs(x) >= 1e-3 && Math.abs(x) < 1e6) || x === 0 ? String(+x.toPrecision(6)) : x.toExponential(4);
}

// The units label "kPa, m, day" as its three names; null when it names none.
export function unitsOf(label) {
  const p = (label || "").split(",").map((s) => s.trim());
  return p.length === 3 && p.every((s) => s) ? { stress: p[0], length: p[1], time: p[2] } : null;
}

// A key's unit ("length/time") in the case's units ("m/day"); "" for none.
export function unitIn(formula, units) {
  if (!formula) return "";
  if (!units) return formula;
  if (formula === "density") return "";
  if (formula === "stress/length" && units.stress === "kPa" && units.length === "m") return "kN/m³";
  return formula.replace(/stress|length|time/g, (w) => units[w]);
}

// ---------------------------------------------------------------- the case

const encoder = new TextEncoder(), decoder = new TextDecoder();

// The case as the engineer wrote it, and where each key stood in it when
// the check last read it: spans in bytes of the UTF-8 text, moved along by
// every edit made here before the next check.
export const caseStore = {
  text: "",
  keys: [],     // {table, key, index, line, key_at, value: [begin, end]}
  tables: [],   // {table, index, line, header: [begin, end]}
  answer: null, // the last check's answer
  schema: null,
  listeners: [],
};

export function bytesOf(text) { return encoder.encode(text); }

// Replaces the bytes [from, to) of the text by `insert`; every span at or
// beyond `to` moves with the text after it.
export function splice(from, to, insert) {
  const bytes = encoder.encode(caseStore.text);
  const added = encoder.encode(insert);
  caseStore.text = decoder.decode(bytes.slice(0, from)) + insert + decoder.decode(bytes.slice(to));
  const delta = added.length - (to - from);
  const move = (b) => (b >= to ? b + delta : b);
  for (const k of caseStore.keys) {
    k.key_at = move(k.key_at);
    k.value = [move(k.value[0]), move(k.value[1])];
  }
  for (const t of caseStore.tables) t.header = [move(t.header[0]), move(t.header[1])];
  return delta;
}

// The text of bytes [from, to).
export function slice(from, to) { return decoder.decode(encoder.encode(caseStore.text).slice(from, to)); }

export function onCaseChange(f) { caseStore.listeners.push(f); }
// The text changed (by the form or by hand): whoever shows it is told.
export function caseChanged(source) { for (const f of caseStore.listeners) f(source); }
